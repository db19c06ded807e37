// The page frame both setup guides share: a top bar, a side bar of sections, a scrolling
// article with a pager, and the small pieces the articles are made of (callouts, code
// blocks, copy buttons). Shown over the whole window from a dialog, or as a standalone
// page with its own theme and language switches.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
import type { DictionaryKey } from '../workspace/i18n/zh';
import './guides.css';

/** A text of the guides: its key in the dictionaries, read in the current language with `t`. */
export type TextKey = DictionaryKey;

export type CalloutTone = 'tip' | 'info' | 'warn';

export interface Callout {
  tone: CalloutTone;
  title: TextKey;
  body: TextKey;
}

export interface CodeSnippet {
  label: TextKey;
  content: string;
}

export interface NavItem {
  id: string;
  label: TextKey;
  badge?: string;
}

export interface NavGroup {
  label: TextKey;
  items: readonly NavItem[];
}

async function writeClipboard(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Without clipboard permission the selection route still works in most browsers.
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try {
      ok = document.execCommand('copy');
    } catch {
      ok = false;
    }
    area.remove();
    return ok;
  }
}

export const COPIED_MS = 1800;

export function CopyButton({ text, label, className = '' }: { text: string; label?: TextKey; className?: string }) {
  const { t } = usePreferences();
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
    },
    [],
  );
  const copy = async () => {
    if (!(await writeClipboard(text))) return;
    if (timer.current !== null) window.clearTimeout(timer.current);
    setCopied(true);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_MS);
  };
  return (
    <button type="button" className={`qx-pg-copy ${className}`.trim()} data-copied={copied || undefined} onClick={() => void copy()}>
      {copied ? t('guideFrame.copied') : t(label ?? 'guideFrame.copy')}
    </button>
  );
}

const TONE_BADGE: Record<CalloutTone, TextKey> = {
  warn: 'guideFrame.toneWarn',
  tip: 'guideFrame.toneTip',
  info: 'guideFrame.toneInfo',
};

export function CalloutCard({ callout }: { callout: Callout }) {
  const { t } = usePreferences();
  const tone = callout.tone;
  return (
    <div className={`qx-pg-callout qx-pg-callout-${tone}`}>
      <span className="qx-pg-callout-badge">{t(TONE_BADGE[tone] ?? TONE_BADGE.info)}</span>
      <h4>{t(callout.title)}</h4>
      <p>{t(callout.body)}</p>
    </div>
  );
}

export function CodeCard({ label, content, copyLabel }: { label: string; content: string; copyLabel?: TextKey }) {
  return (
    <div className="qx-pg-code-card">
      <div className="qx-pg-code-head">
        <span>{label}</span>
        <CopyButton text={content} label={copyLabel} />
      </div>
      <pre className="qx-pg-code">{content}</pre>
    </div>
  );
}

export function Badges({ items }: { items: readonly TextKey[] }) {
  const { t } = usePreferences();
  return (
    <div className="qx-pg-badges">
      {items.map((b) => (
        <span key={b} className="qx-pg-badge">
          {t(b)}
        </span>
      ))}
    </div>
  );
}

/** A table row that opens a section on a click, Enter or Space. */
export function rowOpener(open: () => void) {
  return {
    tabIndex: 0,
    role: 'button' as const,
    onClick: open,
    onKeyDown: (e: React.KeyboardEvent) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        open();
      }
    },
  };
}

export interface GuideFrameProps {
  standalone: boolean;
  onClose?: () => void;
  /** The guide's data-guide name ("push-guide", "us-key-guide"). */
  name: string;
  pageLabel: TextKey;
  heading: TextKey;
  backLabel: TextKey;
  groups: readonly NavGroup[];
  /** Every section in page order with its pager title. */
  order: readonly { id: string; title: TextKey }[];
  current: string;
  onSelect: (id: string) => void;
  children: ReactNode;
}

export function GuideFrame(props: GuideFrameProps) {
  const { standalone, onClose, current, onSelect } = props;
  const { themeMode, setThemeMode, locale, setLocale, t } = usePreferences();
  const rootRef = useRef<HTMLDivElement>(null);
  const articleRef = useRef<HTMLDivElement>(null);
  const closable = !standalone && onClose !== undefined;

  useEffect(() => {
    if (standalone) rootRef.current?.focus();
  }, [standalone]);

  useEffect(() => {
    if (articleRef.current) articleRef.current.scrollTop = 0;
  }, [current]);

  const at = props.order.findIndex((s) => s.id === current);
  const prev = at > 0 ? props.order[at - 1] : null;
  const next = at >= 0 && at < props.order.length - 1 ? props.order[at + 1] : null;
  // Presses and keys stay in the guide: the dialog it was opened from sits under it in
  // the component tree and must not see them.
  const stop = (e: React.SyntheticEvent) => e.stopPropagation();

  const content = (
    <>
      <header className="qx-pg-topbar">
        <div className="qx-pg-topbar-left">
          {closable ? (
            <button type="button" className="qx-pg-back" onClick={onClose}>
              ← {t(props.backLabel)}
            </button>
          ) : (
            <span className="qx-pg-brand">Orvex · Docs</span>
          )}
          <span className="qx-pg-sep" aria-hidden="true" />
          <h1 className="qx-pg-heading">{t(props.heading)}</h1>
        </div>
        <div className="qx-pg-topbar-right">
          {standalone && (
            <>
              <div className="qx-pg-switch" role="group" aria-label={t('guideFrame.themeGroup')}>
                <button type="button" aria-pressed={themeMode === 'dark'} onClick={() => setThemeMode('dark')}>
                  {t('guideFrame.themeDark')}
                </button>
                <button type="button" aria-pressed={themeMode === 'light'} onClick={() => setThemeMode('light')}>
                  {t('guideFrame.themeLight')}
                </button>
              </div>
              <div className="qx-pg-switch" role="group" aria-label={t('guideFrame.languageGroup')}>
                <button type="button" aria-pressed={locale === 'zh'} onClick={() => setLocale('zh')}>
                  中文
                </button>
                <button type="button" aria-pressed={locale === 'en'} onClick={() => setLocale('en')}>
                  EN
                </button>
              </div>
            </>
          )}
          {closable && (
            <button type="button" className="qx-pg-esc" onClick={onClose}>
              ESC
            </button>
          )}
        </div>
      </header>
      <div className="qx-pg-body">
        <nav className="qx-pg-side" aria-label={t('guideFrame.sideNav')}>
          {props.groups.map((g) => (
            <div key={g.label} className="qx-pg-side-group">
              <div className="qx-pg-side-label">{t(g.label)}</div>
              {g.items.map((item) => (
                <button
                  key={item.id}
                  type="button"
                  className="qx-pg-side-item"
                  data-section={item.id}
                  aria-current={item.id === current ? 'page' : undefined}
                  onClick={() => onSelect(item.id)}>
                  <span>{t(item.label)}</span>
                  {item.badge && <code className="qx-pg-side-badge">{item.badge}</code>}
                </button>
              ))}
            </div>
          ))}
        </nav>
        <div ref={articleRef} className="qx-pg-main" tabIndex={-1}>
          <article className="qx-pg-article">
            {props.children}
            <nav className="qx-pg-pager" aria-label={t('guideFrame.pager')}>
              {prev ? (
                <button type="button" className="qx-pg-pager-prev" onClick={() => onSelect(prev.id)}>
                  <span>{t('guideFrame.previous')}</span>
                  <strong>{t(prev.title)}</strong>
                </button>
              ) : (
                <span />
              )}
              {next && (
                <button type="button" className="qx-pg-pager-next" onClick={() => onSelect(next.id)}>
                  <span>{t('guideFrame.next')}</span>
                  <strong>{t(next.title)}</strong>
                </button>
              )}
            </nav>
          </article>
        </div>
      </div>
    </>
  );
  const frame = {
    className: 'qx-pg-page',
    'data-guide': props.name,
    'data-section': current,
    tabIndex: -1,
    onPointerDown: stop,
    onMouseDown: stop,
    onClick: stop,
  };
  if (standalone) {
    return (
      <div ref={rootRef} {...frame} role="application" aria-label={t(props.pageLabel)} onKeyDown={stop}>
        {content}
      </div>
    );
  }
  // Over a dialog the guide covers the whole window, whatever box the dialog draws in;
  // Escape closes the guide alone, being the dialog opened last.
  return createPortal(
    <Dialog
      {...frame}
      onClose={() => onClose?.()}
      onEscape={closable ? undefined : null}
      label={t(props.pageLabel)}
      closeOnPress={null}
      backdropClassName="qx-pg-backdrop"
      focusOnOpen
      onKeyDown={stop}>
      {content}
    </Dialog>,
    document.body,
  );
}
