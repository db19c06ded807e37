import { usePreferences } from '../i18n/preferences';

interface GuideProps {
  standalone: boolean;
  initialSection: string;
}

// The guides arrive with the trading-workflow screens; until then their pages say what
// they will hold, so an address that opens one still lands somewhere sensible.
function GuidePlaceholder({ title, section }: { title: string; section: string }) {
  return (
    <main className="qx-pg-page" data-section={section}>
      <h1>{title}</h1>
      <p className="qx-mono">{section}</p>
    </main>
  );
}

export function PushChannelGuide({ initialSection }: GuideProps) {
  const { locale } = usePreferences();
  return <GuidePlaceholder title={locale === 'zh' ? '推送通道指南' : 'Push Channel Guide'} section={initialSection} />;
}

export function UsKeyGuide({ initialSection }: GuideProps) {
  const { locale } = usePreferences();
  return <GuidePlaceholder title={locale === 'zh' ? '美股实时行情密钥指南' : 'US Real-Time Key Guide'} section={initialSection} />;
}
