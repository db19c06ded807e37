// The push-channel manager: the user's Telegram, chat-group, Bark and webhook channels
// as the core stores them, a form that adds one, and per channel a test, a pause or
// resume and a delete. The channels live in the core; this dialog only edits the
// records and asks for tests. The setup guide opens over it.

import { useCallback, useEffect, useRef, useState } from 'react';
import { Dialog } from '../components/Dialog';
import { isDesktopShell } from '../platform';
import { usePreferences } from '../workspace/i18n/preferences';
import {
  clearedForm,
  EMPTY_CHANNEL_FORM,
  kindInfo,
  kindLabel,
  isPushChannelKind,
  newChannelId,
  newChannelRecord,
  pushChannelKinds,
  toggledChannel,
  type ChannelForm,
  type NotificationChannelRecord,
  type PushChannelKind,
} from './channel_kinds';
import { tx, useTx, type Txt } from './guide_frame';
import { PushChannelGuide } from './PushChannelGuide';
import { deleteNotificationChannel, listNotificationChannels, saveNotificationChannel, testNotificationChannel } from '../commands/push';
import { commandErrorText } from './push_api';
import './push_manager.css';

export interface PushChannelManagerProps {
  open: boolean;
  onClose: () => void;
}

const same = (text: string): Txt => ({ zh: text, en: text });

function BookIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d="M4 19.5A2.5 2.5 0 0 1 6.5 17H20V3H6.5A2.5 2.5 0 0 0 4 5.5v14z" />
      <path d="M6.5 17A2.5 2.5 0 0 0 4 19.5 2.5 2.5 0 0 0 6.5 22H20v-5" />
    </svg>
  );
}

export function PushChannelManager({ open, onClose }: PushChannelManagerProps) {
  const { locale } = usePreferences();
  const pick = useTx();
  const desktop = isDesktopShell();
  const [channels, setChannels] = useState<NotificationChannelRecord[]>([]);
  const [form, setForm] = useState<ChannelForm>(EMPTY_CHANNEL_FORM);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Txt | null>(null);
  const [error, setError] = useState<Txt | null>(null);
  const [guide, setGuide] = useState<string | null>(null);

  const load = useCallback(async () => {
    if (!isDesktopShell()) return;
    try {
      setChannels(await listNotificationChannels());
    } catch (e) {
      setError(same(commandErrorText(e)));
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
      setMessage(tx('已保存推送通道', 'Push channel saved'));
      await load();
    } catch (err) {
      setError(same(commandErrorText(err)));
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
      setError(same(commandErrorText(err)));
    }
  };

  const remove = async (c: NotificationChannelRecord) => {
    if (!desktop) return;
    try {
      await deleteNotificationChannel(c.id);
      await load();
    } catch (err) {
      setError(same(commandErrorText(err)));
    }
  };

  const test = async (c: NotificationChannelRecord) => {
    if (!desktop || busy) return;
    setBusy(true);
    setError(null);
    setMessage(null);
    try {
      await testNotificationChannel(c);
      setMessage(tx(`已向「${c.name}」发送测试推送`, `Sent test alert to "${c.name}"`));
    } catch (err) {
      const text = commandErrorText(err);
      setError(tx(`推送失败：${text}`, `Push failed: ${text}`));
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
        label={pick(tx('手机 / Webhook 实时推送通道', 'Mobile & Webhook Push Channels'))}
        onPointerDown={stop}
        onMouseDown={stop}
        onKeyDown={stop}>
        <div className="qx-push-head">
          <h2>{pick(tx('手机 / Webhook 实时推送通道', 'Mobile & Webhook Push Channels'))}</h2>
          <div className="qx-push-head-actions">
            <button type="button" className="qx-btn qx-push-guide-button" onClick={() => setGuide('OVERVIEW')}>
              <BookIcon />
              {pick(tx('配置教程', 'Setup Guide'))}
            </button>
            <button type="button" className="qx-btn qx-push-esc" onClick={onClose}>
              ESC
            </button>
          </div>
        </div>
        <p className="qx-push-help">
          {pick(
            tx(
              '交易计划触发时，除系统桌面通知外，本机将直接向已启用的 Telegram / 飞书 / 钉钉 / 企业微信 / Discord / Bark / Webhook 发送推送（不经过任何中转服务器）。关闭主窗口时，若有监控中的计划，Orvex 会自动最小化至系统托盘继续监控。',
              'When a trade plan fires, your device pushes directly to enabled Telegram, Feishu, DingTalk, WeCom, Discord, Bark, or custom Webhooks (zero relay server). Closing the main window keeps Orvex monitoring in the system tray.',
            ),
          )}
        </p>
        {!desktop && <p className="qx-push-error">{pick(tx('推送通道仅在桌面端生效。', 'Push channels require the desktop app.'))}</p>}
        {error && (
          <p className="qx-push-error" role="alert">
            {pick(error)}
          </p>
        )}
        {message && (
          <p className="qx-push-message" role="status">
            {pick(message)}
          </p>
        )}
        {channels.length > 0 && (
          <ul className="qx-push-list">
            {channels.map((c) => (
              <li key={c.id} className="qx-push-row" data-channel-id={c.id} data-enabled={c.enabled}>
                <span className="qx-push-kind">{c.kind}</span>
                <strong className="qx-push-name">{c.name}</strong>
                <span className={c.enabled ? 'qx-push-state qx-push-on' : 'qx-push-state'}>
                  {c.enabled ? pick(tx('已启用', 'Enabled')) : pick(tx('已暂停', 'Paused'))}
                </span>
                <span className="qx-push-row-actions">
                  <button type="button" className="qx-btn" disabled={busy} onClick={() => void test(c)}>
                    {pick(tx('测试', 'Test'))}
                  </button>
                  <button type="button" className="qx-btn" disabled={busy} onClick={() => void toggle(c)}>
                    {c.enabled ? pick(tx('暂停', 'Pause')) : pick(tx('启用', 'Enable'))}
                  </button>
                  <button type="button" className="qx-btn qx-btn-danger" disabled={busy} onClick={() => void remove(c)}>
                    {pick(tx('删除', 'Delete'))}
                  </button>
                </span>
              </li>
            ))}
          </ul>
        )}
        <form className="qx-push-form" onSubmit={(e) => void add(e)}>
          <label>
            <span>{pick(tx('通道类型', 'Channel type'))}</span>
            <select
              name="kind"
              value={form.kind}
              onChange={(e) => {
                if (isPushChannelKind(e.target.value)) set({ kind: e.target.value });
              }}>
              {pushChannelKinds.map((k) => (
                <option key={k.kind} value={k.kind}>
                  {locale === 'zh' ? k.zh : k.en}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>{pick(tx('通道备注名', 'Display name'))}</span>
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
                  <span>{pick(tx('Bearer 密钥（可选）', 'Bearer secret (optional)'))}</span>
                  <input name="secret" type="password" autoComplete="off" value={form.secret} onChange={(e) => set({ secret: e.target.value })} />
                </label>
              )}
            </>
          )}
          <div className="qx-push-form-foot">
            <button type="button" className="qx-push-guide-link" onClick={() => setGuide(form.kind)}>
              {pick(tx(`如何获取？查看「${label}」详细教程 →`, `Need help? View ${label} guide →`))}
            </button>
            <button type="submit" className="qx-btn qx-push-submit" disabled={busy || !desktop}>
              {busy ? pick(tx('保存中…', 'Saving…')) : pick(tx('添加推送通道', 'Add push channel'))}
            </button>
          </div>
        </form>
    </Dialog>
  );
}
