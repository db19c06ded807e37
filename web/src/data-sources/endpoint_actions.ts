// What each control of an endpoint row sends to the core, run through the manager's
// guarded runner under the row's busy key. A message a step answers goes to the banner.

import * as api from '../commands';
import type { Translate } from '../workspace/i18n/translate';
import { rowKey, type EndpointRow as Row } from './source_model';

/** The manager's runner: one busy key at a time, the statuses read again after success. */
export type RunAction = (key: string, action: () => Promise<string | null | void>, enabledSomething?: boolean) => Promise<boolean>;

export function endpointActions(run: RunAction, label: (providerId: string) => string, t: Translate) {
  return {
    onToggle: (row: Row) =>
      void run(
        rowKey(row),
        async () => {
          await api.updateProviderConfig({ providerId: row.provider.id, enabled: !row.active, endpointUrl: row.url });
        },
        !row.active,
      ),
    onPrefer: (row: Row) =>
      void run(rowKey(row), async () => {
        await api.preferChartSource(row.market, row.provider.id);
      }),
    onClearKey: (row: Row) =>
      void run(rowKey(row), async () => {
        await api.updateProviderConfig({ providerId: row.provider.id, enabled: row.active, endpointUrl: row.url, clearApiKey: true });
        return t('sources.accessTokenCleared');
      }),
    onSaveKey: (row: Row, key: string, enable: boolean) =>
      run(
        rowKey(row),
        async () => {
          await api.updateProviderConfig({ providerId: row.provider.id, enabled: enable ? true : row.active, endpointUrl: row.url, apiKey: key });
          const name = label(row.provider.id);
          return enable ? t('sources.tokenSavedEnabled', { name }) : t('sources.accessTokenSaved');
        },
        enable,
      ),
    onRemove: (row: Row) =>
      void run(rowKey(row), async () => {
        await api.forgetSavedEndpoint(row.provider.id, row.url);
        return row.isPreset ? t('sources.clearedSavedToken') : t('sources.customEndpointRemoved');
      }),
  };
}
