// Catches what a component throws while rendering and shows a calm error view in its
// place. Nothing stored is touched; the view stays until the page is reloaded.

import { Component, type ErrorInfo, type ReactNode } from 'react';
import { LOCALE_KEY } from '../i18n/preference_store';
import { boundaryLocale, errorDetails, errorReport, type CaughtError } from './error_report';

const TEXTS = {
  zh: {
    title: '界面遇到意外错误',
    body: '你的本地数据库、自选列表、画线与交易计划不会因此丢失。可以立即重新加载界面恢复使用。',
    reload: '重新加载应用',
    copy: '复制错误详情',
    copied: '✓ 已复制错误信息',
    details: '技术详情（提交反馈前请勿包含个人密钥）',
  },
  en: {
    title: 'Something went wrong in the interface',
    body: 'Your local database, watchlists, drawings, and trade plans remain safely stored. Reload the interface to continue.',
    reload: 'Reload App',
    copy: 'Copy Error Details',
    copied: '✓ Copied details',
    details: 'Technical details',
  },
};

function storedLocale(): string | null {
  try {
    return window.localStorage.getItem(LOCALE_KEY);
  } catch {
    return null;
  }
}

interface State {
  error: CaughtError | null;
  componentStack: string | null;
  copied: boolean;
}

export class UiErrorBoundary extends Component<{ children?: ReactNode }, State> {
  state: State = { error: null, componentStack: null, copied: false };
  private copiedTimer: ReturnType<typeof setTimeout> | null = null;

  static getDerivedStateFromError(error: unknown): Partial<State> {
    const caught: CaughtError = typeof error === 'object' && error !== null ? (error as CaughtError) : { name: 'Error', message: String(error) };
    return { error: caught };
  }

  componentDidCatch(_error: unknown, info: ErrorInfo): void {
    this.setState({ componentStack: info.componentStack ?? null });
  }

  componentWillUnmount(): void {
    if (this.copiedTimer) clearTimeout(this.copiedTimer);
  }

  private copy = () => {
    const { error, componentStack } = this.state;
    if (!error) return;
    const clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
    if (!clipboard) return;
    clipboard.writeText(errorReport(error, componentStack)).then(
      () => {
        this.setState({ copied: true });
        if (this.copiedTimer) clearTimeout(this.copiedTimer);
        this.copiedTimer = setTimeout(() => this.setState({ copied: false }), 1800);
      },
      () => undefined,
    );
  };

  render() {
    const { error, componentStack, copied } = this.state;
    if (!error) return this.props.children;
    const copy = TEXTS[boundaryLocale(storedLocale(), navigator.language)];
    return (
      <main className="qx-error-boundary" role="alert">
        <div className="qx-error-boundary-card">
          <span className="qx-error-boundary-badge">Orvex</span>
          <h1>{copy.title}</h1>
          <p>{copy.body}</p>
          <div className="qx-error-boundary-actions">
            <button type="button" className="qx-btn active" onClick={() => window.location.reload()}>
              {copy.reload}
            </button>
            <button type="button" className="qx-btn" onClick={this.copy}>
              {copied ? copy.copied : copy.copy}
            </button>
          </div>
          <details className="qx-error-boundary-details">
            <summary>{copy.details}</summary>
            <pre>{errorDetails(error, componentStack)}</pre>
          </details>
        </div>
      </main>
    );
  }
}
