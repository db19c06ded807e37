// The import dialog: a chosen file or pasted text is parsed in the page on every change
// and previewed; only the confirmed request leaves the dialog.

import { useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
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

const PLACEHOLDER_ZH = ['### 核心加密', 'BINANCE:BTCUSDT, BINANCE:ETHUSDT.P, OKX:SOLUSDT', '### 美股科技', 'NASDAQ:NVDA, NASDAQ:AAPL, NYSE:TSM', '### A股', 'SSE:600519, SZSE:300750'];
const PLACEHOLDER_EN = ['### Crypto Core', 'BINANCE:BTCUSDT, BINANCE:ETHUSDT.P, OKX:SOLUSDT', '### US Tech', 'NASDAQ:NVDA, NASDAQ:AAPL', '### CN', 'SSE:600519'];

export function WatchlistImportDialog(props: WatchlistImportDialogProps) {
  if (!props.open) return null;
  return <ImportDialogBody {...props} />;
}

function ImportDialogBody({ currentGroupName, onClose, onImport }: WatchlistImportDialogProps) {
  const { locale } = usePreferences();
  const zh = locale !== 'en';
  // Mounted per opening, so every opening starts fresh.
  const [text, setText] = useState('');
  const [mode, setMode] = useState<'NEW' | 'CURRENT'>('NEW');
  const [groupName, setGroupName] = useState(zh ? 'TradingView 导入' : 'TradingView Import');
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
    onImport({ mode, groupName: groupName.trim() || (zh ? '导入自选' : 'Imported'), symbols: parse.symbols, sections: parse.sections });
    setText('');
    onClose();
  };

  return (
    <Dialog
        onClose={onClose}
        className="qx-wl-import"
        label={zh ? '导入 TradingView 自选列表' : 'Import TradingView Watchlist'}
        onKeyDown={(e: KeyboardEvent) => e.stopPropagation()}>
        <div className="qx-wl-dialog-head">
          <strong>{zh ? '导入 TradingView 自选列表' : 'Import TradingView Watchlist'}</strong>
          <button type="button" className="qx-kbd-btn" onClick={onClose}>
            ESC
          </button>
        </div>
        <p className="qx-wl-import-help">
          {zh
            ? '支持 TradingView 导出的 .txt/.csv 文件，或直接粘贴逗号/换行分隔的标的（自动识别 BINANCE:BTCUSDT、BINANCE:ETHUSDT.P、NASDAQ:NVDA、SSE:600519 及 ###分组小节）。'
            : 'Upload a TradingView .txt/.csv export or paste comma/newline-separated tickers (recognizes BINANCE:BTCUSDT, .P perpetuals, NASDAQ:NVDA, SSE:600519, and ###Section headers).'}
        </p>
        <div className="qx-wl-import-file">
          <button type="button" className="qx-btn" onClick={() => fileInput.current?.click()}>
            {zh ? '选择 .txt / .csv 文件' : 'Choose .txt / .csv file'}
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
          <span className="qx-wl-import-stats">{importStatsLine(parse, zh)}</span>
        </div>
        <textarea
          className="qx-wl-import-text"
          rows={6}
          value={text}
          placeholder={(zh ? PLACEHOLDER_ZH : PLACEHOLDER_EN).join('\n')}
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
            {zh ? '导入为新分组' : 'Create new group'}
          </label>
          {mode === 'NEW' && (
            <input
              className="qx-input"
              value={groupName}
              placeholder={zh ? '新分组名称' : 'New group name'}
              onChange={(e) => setGroupName(e.currentTarget.value)}
            />
          )}
          <label>
            <input type="radio" name="qx-wl-import-mode" checked={mode === 'CURRENT'} onChange={() => setMode('CURRENT')} />
            {zh ? `追加到「${currentGroupName}」` : `Append to "${currentGroupName}"`}
          </label>
        </div>
        <div className="qx-wl-dialog-foot">
          <button type="button" className="qx-btn" onClick={onClose}>
            {zh ? '取消' : 'Cancel'}
          </button>
          <button type="button" className="qx-btn qx-btn-primary" disabled={n === 0} onClick={confirm}>
            {zh ? `导入 ${n} 个标的` : `Import ${n} symbol(s)`}
          </button>
        </div>
    </Dialog>
  );
}
