import { translate } from '../i18n/translate';
import { storageErrorLocale } from './error_report';

/** Shown instead of everything else when the core could not open its database. */
export function StorageErrorPage({ text }: { text: string }) {
  const locale = storageErrorLocale(typeof navigator === 'undefined' ? undefined : navigator.language);
  return (
    <main role="alert" className="qx-storage-error">
      <h1>{translate(locale, 'startup.storageTitle')}</h1>
      <p>{translate(locale, 'startup.storageBody')}</p>
      <pre>{text}</pre>
    </main>
  );
}
