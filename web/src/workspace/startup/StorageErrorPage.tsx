import { storageErrorLocale } from './error_report';

const TEXTS = {
  zh: { title: '无法打开本地数据库', body: '请检查文件权限与可用空间，然后重新打开 Orvex。' },
  en: { title: 'Local database could not be opened', body: 'Check file permissions and available disk space, then reopen Orvex.' },
};

/** Shown instead of everything else when the core could not open its database. */
export function StorageErrorPage({ text }: { text: string }) {
  const copy = TEXTS[storageErrorLocale(typeof navigator === 'undefined' ? undefined : navigator.language)];
  return (
    <main role="alert" className="qx-storage-error">
      <h1>{copy.title}</h1>
      <p>{copy.body}</p>
      <pre>{text}</pre>
    </main>
  );
}
