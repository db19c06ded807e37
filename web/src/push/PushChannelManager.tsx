// The push-channel manager: the user's Telegram, chat-group, Bark and webhook channels
// as the core stores them, a form that adds one, and per channel a test, a pause or
// resume and a delete. The channels live in the core; this dialog only edits the
// records and asks for tests. The setup guide opens over it.

import { useCallback, useEffect, useRef, useState } from 'react';
import { Dialog } from '../components/Dialog';
import { isDesktopShell } from '../platform';
import { usePreferences } from '../workspace/i18n/preferences';
import type { Translate, TranslateVars } from '../workspace/i18n/translate';
import type { DictionaryKey } from '../workspace/i18n/zh';
import { clearedForm, EMPTY_CHANNEL_FORM, kindInfo, kindLabel, isPushChannelKind, newChannelId, newChannelRecord, pushChannelKinds, toggledChannel, type ChannelForm, type PushChannelKind } from './channel_kinds';
import { PushChannelGuide } from './PushChannelGuide';
import { deleteNotificationChannel, listNotificationChannels, saveNotificationChannel, testNotificationChannel } from '../commands/push';
import { coreFailure, coreFailureText, coreReasonText, type CoreFailure } from '../workspace/i18n/core_message';
import './push_manager.css';
import { type NotificationChannelRecord } from '../model/push_channels';

export interface PushChannelManagerProps {
  open: boolean;
  onClose: () => void;
}

/** A line under the title: a text of ours, or the core's own words for a failure. */
// A refusal is kept as the core named it and worded when shown, in the screen's language
// of that moment; a test's refusal is worded inside its own sentence.
type Notice = { key: DictionaryKey; vars?: TranslateVars; failure?: CoreFailure } | { failure: CoreFailure };

const noticeText = (n: Notice, t: Translate) => {
  if (!('key' in n)) return coreFailureText(n.failure, t);
  return t(n.key, n.failure ? { ...n.vars, error: coreReasonText(n.failure, t) } : n.vars);
};

function BookIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d="M4 19.5A2.5 2.5 0 0 1 6.5 17H20V3H6.5A2.5 2.5 0 0 0 4 5.5v14z" />
      <path d="M6.5 17A2.5 2.5 0 0 0 4 19.5 2.5 2.5 0 0 0 6.5 22H20v-5" />
    </svg>
  );
}

export function PushChannelManager({ open, onClose }: PushChannelManagerProps) {
  const { locale, t } = usePreferences();
  const desktop = isDesktopShell();
  const [channels, setChannels] = useState<NotificationChannelRecord[]>([]);
  const [form, setForm] = useState<ChannelForm>(EMPTY_CHANNEL_FORM);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Notice | null>(null);
  const [error, setError] = useState<Notice | null>(null);
  const [guide, setGuide] = useState<string | null>(null);

  const load = useCallback(async () => {
    if (!isDesktopShell()) return;
    try {
      setChannels(await listNotificationChannels());
    } catch (e) {
      setError({ failure: coreFailure(e) });
    }
  }, []);

  useEffect(() => {
    if (open) {
      setError(null);
      setMessage(null);
      void load();
    } else {
      setGuide(null);
    }
  }, [open, load]);

  // Escape and a press beside it close the dialog, unless a guide is open over it: the
  // guide takes that one.
  const guideRef = useRef(guide);
  guideRef.current = guide;

  if (!open) return null;

  const set = (patch: Partial<ChannelForm>) => setForm((f) => ({ ...f, ...patch }));

  const add = async (e: React.FormEvent) => {
    e.preventDefault();
    if (!desktop || busy) return;
    setBusy(true);
    setError(null);
    setMessage(null);
    const now = Date.now();
    const record = newChannelRecord(form, locale, now, newChannelId(now));
    try {
      await saveNotificationChannel(record);
      setForm((f) => clearedForm(f));
      setMessage({ key: 'pushManager.saved' });
      await load();
    } catch (err) {
      setError({ failure: coreFailure(err) });
    } finally {
      setBusy(false);
    }
  };

  const toggle = async (c: NotificationChannelRecord) => {
    if (!desktop) return;
    try {
      await saveNotificationChannel(toggledChannel(c));
      await load();
    } catch (err) {
      setError({ failure: coreFailure(err) });
    }
  };

  const remove = async (c: NotificationChannelRecord) => {
    if (!desktop) return;
    try {
      await deleteNotificationChannel(c.id);
      await load();
    } catch (err) {
      setError({ failure: coreFailure(err) });
    }
  };

  const test = async (c: NotificationChannelRecord) => {
    if (!desktop || busy) return;
    setBusy(true);
    setError(null);
    setMessage(null);
    try {
      await testNotificationChannel(c);
      setMessage({ key: 'pushManager.testSent', vars: { name: c.name } });
    } catch (err) {
      setError({ key: 'pushManager.testFailed', failure: coreFailure(err) });
    } finally {
      setBusy(false);
    }
  };

  const info = kindInfo(form.kind);
  const label = kindLabel(form.kind, locale);
  const stop = (e: React.SyntheticEvent) => e.stopPropagation();

  return (
    <Dialog
        onClose={onClose}
        canClose={() => guideRef.current === null}
        closeOnPress="pointerdown"
        over={
          guide !== null && (
        <PushChannelGuide
          initialSection={guide}
          onClose={() => setGuide(null)}
          onSelectChannel={(kind: PushChannelKind) => {
            set({ kind });
            setGuide(null);
          }}
        />
          )
        }
        className="qx-modal qx-push-modal"
        label={t('pushManager.title')}
        onPointerDown={stop}
        onMouseDown={stop}
        onKeyDown={stop}>
        <div className="qx-push-head">
          <h2>{t('pushManager.title')}</h2>
          <div className="qx-push-head-actions">
            <button type="button" className="qx-btn qx-push-guide-button" onClick={() => setGuide('OVERVIEW')}>
              <BookIcon />
              {t('pushManager.guide')}
            </button>
            <button type="button" className="qx-btn qx-push-esc" onClick={onClose}>
              ESC
            </button>
          </div>
        </div>
        <p className="qx-push-help">
          {t('pushManager.help')}
        </p>
        {!desktop && <p className="qx-push-error">{t('pushManager.desktopOnly')}</p>}
        {error && (
          <p className="qx-push-error" role="alert">
            {noticeText(error, t)}
          </p>
        )}
        {message && (
          <p className="qx-push-message" role="status">
            {noticeText(message, t)}
          </p>
        )}
        {channels.length > 0 && (
          <ul className="qx-push-list">
            {channels.map((c) => (
              <li key={c.id} className="qx-push-row" data-channel-id={c.id} data-enabled={c.enabled}>
                <span className="qx-push-kind">{c.kind}</span>
                <strong className="qx-push-name">{c.name}</strong>
                <span className={c.enabled ? 'qx-push-state qx-push-on' : 'qx-push-state'}>
                  {c.enabled ? t('pushManager.stateEnabled') : t('pushManager.statePaused')}
                </span>
                <span className="qx-push-row-actions">
                  <button type="button" className="qx-btn" disabled={busy} onClick={() => void test(c)}>
                    {t('pushManager.test')}
                  </button>
                  <button type="button" className="qx-btn" disabled={busy} onClick={() => void toggle(c)}>
                    {c.enabled ? t('pushManager.pause') : t('pushManager.enable')}
                  </button>
                  <button type="button" className="qx-btn qx-btn-danger" disabled={busy} onClick={() => void remove(c)}>
                    {t('pushManager.delete')}
                  </button>
                </span>
              </li>
            ))}
          </ul>
        )}
        <form className="qx-push-form" onSubmit={(e) => void add(e)}>
          <label>
            <span>{t('pushManager.kindField')}</span>
            <select
              name="kind"
              value={form.kind}
              onChange={(e) => {
                if (isPushChannelKind(e.target.value)) set({ kind: e.target.value });
              }}>
              {pushChannelKinds.map((k) => (
                <option key={k.kind} value={k.kind}>
                  {t(k.label)}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>{t('pushManager.nameField')}</span>
            <input name="name" value={form.name} placeholder={label} onChange={(e) => set({ name: e.target.value })} />
          </label>
          {form.kind === 'TELEGRAM' ? (
            <>
              <label>
                <span>Bot Token</span>
                <input
                  name="botToken"
                  type="password"
                  required
                  autoComplete="off"
                  placeholder="123456789:AAExampleBotToken"
                  value={form.botToken}
                  onChange={(e) => set({ botToken: e.target.value })}
                />
              </label>
              <label>
                <span>Chat ID</span>
                <input name="chatId" required placeholder="-1001234567890" value={form.chatId} onChange={(e) => set({ chatId: e.target.value })} />
              </label>
            </>
          ) : (
            <>
              <label>
                <span>Webhook URL</span>
                <input
                  name="url"
                  type="url"
                  required
                  autoComplete="off"
                  placeholder={info.urlPlaceholder ?? ''}
                  value={form.url}
                  onChange={(e) => set({ url: e.target.value })}
                />
              </label>
              {form.kind === 'WEBHOOK' && (
                <label>
                  <span>{t('pushManager.secretField')}</span>
                  <input name="secret" type="password" autoComplete="off" value={form.secret} onChange={(e) => set({ secret: e.target.value })} />
                </label>
              )}
            </>
          )}
          <div className="qx-push-form-foot">
            <button type="button" className="qx-push-guide-link" onClick={() => setGuide(form.kind)}>
              {t('pushManager.guideLink', { name: label })}
            </button>
            <button type="submit" className="qx-btn qx-push-submit" disabled={busy || !desktop}>
              {busy ? t('pushManager.saving') : t('pushManager.add')}
            </button>
          </div>
        </form>
    </Dialog>
  );
}
