// The import dialog: a chosen file or pasted text is parsed in the page on every change
// and previewed; only the confirmed request leaves the dialog.

import { useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
import type { Translate } from '../workspace/i18n/translate';
import { groupNameFromFile, importPreviewTags, importStatsLine, parseWatchlistImport } from './import_parser';

export interface WatchlistImportRequest {
  mode: 'NEW' | 'CURRENT';
  groupName: string;
  symbols: string[];
  sections: Record<string, string>;
}

export interface WatchlistImportDialogProps {
  open: boolean;
  currentGroupName: string;
  onClose(): void;
  onImport(request: WatchlistImportRequest): void;
}

// A sample of what may be pasted: section titles in the reader's language over ticker lines.
const samplePaste = (t: Translate): string =>
  [
    `### ${t('watchlistImport.sampleCrypto')}`,
    'BINANCE:BTCUSDT, BINANCE:ETHUSDT.P, OKX:SOLUSDT',
    `### ${t('watchlistImport.sampleUs')}`,
    'NASDAQ:NVDA, NASDAQ:AAPL, NYSE:TSM',
    `### ${t('watchlistImport.sampleCn')}`,
    'SSE:600519, SZSE:300750',
  ].join('\n');

export function WatchlistImportDialog(props: WatchlistImportDialogProps) {
  if (!props.open) return null;
  return <ImportDialogBody {...props} />;
}

function ImportDialogBody({ currentGroupName, onClose, onImport }: WatchlistImportDialogProps) {
  const { t } = usePreferences();
  // Mounted per opening, so every opening starts fresh.
  const [text, setText] = useState('');
  const [mode, setMode] = useState<'NEW' | 'CURRENT'>('NEW');
  const [groupName, setGroupName] = useState(() => t('watchlistImport.defaultGroupName'));
  const fileInput = useRef<HTMLInputElement>(null);
  const parse = useMemo(() => parseWatchlistImport(text), [text]);
  const n = parse.symbols.length;

  const chooseFile = (file: File | undefined) => {
    if (!file) return;
    file
      .text()
      .then((content) => {
        const name = groupNameFromFile(file.name);
        if (name) setGroupName(name);
        setText(content);
      })
      .catch(() => undefined);
  };

  const confirm = () => {
    if (n === 0) return;
    onImport({ mode, groupName: groupName.trim() || t('watchlistImport.fallbackGroupName'), symbols: parse.symbols, sections: parse.sections });
    setText('');
    onClose();
  };

  return (
    <Dialog
        onClose={onClose}
        className="qx-wl-import"
        label={t('watchlistImport.title')}
        onKeyDown={(e: KeyboardEvent) => e.stopPropagation()}>
        <div className="qx-wl-dialog-head">
          <strong>{t('watchlistImport.title')}</strong>
          <button type="button" className="qx-kbd-btn" onClick={onClose}>
            ESC
          </button>
        </div>
        <p className="qx-wl-import-help">
          {t('watchlistImport.help')}
        </p>
        <div className="qx-wl-import-file">
          <button type="button" className="qx-btn" onClick={() => fileInput.current?.click()}>
            {t('watchlistImport.chooseFile')}
          </button>
          <input
            ref={fileInput}
            type="file"
            hidden
            accept=".txt,.csv,text/plain,text/csv"
            onChange={(e) => {
              chooseFile(e.currentTarget.files?.[0]);
              e.currentTarget.value = '';
            }}
          />
          <span className="qx-wl-import-stats">{importStatsLine(parse, t)}</span>
        </div>
        <textarea
          className="qx-wl-import-text"
          rows={6}
          value={text}
          placeholder={samplePaste(t)}
          onChange={(e) => setText(e.currentTarget.value)}
        />
        {n > 0 && (
          <div className="qx-wl-import-preview">
            {importPreviewTags(parse).map((tag, i) => (
              <span key={i} className="qx-wl-import-tag">
                {tag}
              </span>
            ))}
          </div>
        )}
        <div className="qx-wl-import-target">
          <label>
            <input type="radio" name="qx-wl-import-mode" checked={mode === 'NEW'} onChange={() => setMode('NEW')} />
            {t('watchlistImport.asNewGroup')}
          </label>
          {mode === 'NEW' && (
            <input
              className="qx-input"
              value={groupName}
              placeholder={t('watchlistImport.newGroupPlaceholder')}
              onChange={(e) => setGroupName(e.currentTarget.value)}
            />
          )}
          <label>
            <input type="radio" name="qx-wl-import-mode" checked={mode === 'CURRENT'} onChange={() => setMode('CURRENT')} />
            {t('watchlistImport.appendTo', { name: currentGroupName })}
          </label>
        </div>
        <div className="qx-wl-dialog-foot">
          <button type="button" className="qx-btn" onClick={onClose}>
            {t('watchlistImport.cancel')}
          </button>
          <button type="button" className="qx-btn qx-btn-primary" disabled={n === 0} onClick={confirm}>
            {t('watchlistImport.confirm', { n })}
          </button>
        </div>
    </Dialog>
  );
}
