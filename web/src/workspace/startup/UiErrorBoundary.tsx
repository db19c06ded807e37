// Catches what a component throws while rendering and shows a calm error view in its
// place. Nothing stored is touched; the view stays until the page is reloaded.

import { Component, type ErrorInfo, type ReactNode } from 'react';
import { LOCALE_KEY } from '../i18n/preference_store';
import { pageStorage } from '../../platform/storage';
import { translate } from '../i18n/translate';
import { boundaryLocale, errorDetails, errorReport, type CaughtError } from './error_report';


function storedLocale(): string | null {
  try {
    return pageStorage()?.getItem(LOCALE_KEY) ?? null;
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
    // The view may stand where the preference provider failed, so it reads the language itself.
    const locale = boundaryLocale(storedLocale(), navigator.language);
    const t = (key: string) => translate(locale, key);
    return (
      <main className="qx-error-boundary" role="alert">
        <div className="qx-error-boundary-card">
          <span className="qx-error-boundary-badge">Orvex</span>
          <h1>{t('startup.errorTitle')}</h1>
          <p>{t('startup.errorBody')}</p>
          <div className="qx-error-boundary-actions">
            <button type="button" className="qx-btn active" onClick={() => window.location.reload()}>
              {t('startup.errorReload')}
            </button>
            <button type="button" className="qx-btn" onClick={this.copy}>
              {copied ? t('startup.errorCopied') : t('startup.errorCopy')}
            </button>
          </div>
          <details className="qx-error-boundary-details">
            <summary>{t('startup.errorDetails')}</summary>
            <pre>{errorDetails(error, componentStack)}</pre>
          </details>
        </div>
      </main>
    );
  }
}
