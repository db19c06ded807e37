// The one notice of a page that lost the core for good: the program stopped, or was
// started again and no longer lets this page in (a new launch hands out a new address).
// Nothing the user arranged is lost, so the notice says where to go rather than what
// went wrong; the bridge keeps trying, and the page starts over by itself should the
// core let it in again.

import { useCoreConnection } from '../core_connection';
import { usePreferences } from '../i18n/preferences';

export function CoreLostNotice() {
  const { t } = usePreferences();
  if (useCoreConnection() !== 'lost') return null;
  return (
    <div className="qx-core-lost" role="alert">
      <span className="qx-core-lost-title">{t('startup.coreLostTitle')}</span>
      <span className="qx-core-lost-body">{t('startup.coreLostBody')}</span>
    </div>
  );
}
