// Markdown from our own documents and from release notes, rendered as elements, never
// as markup: raw HTML in the text is skipped, pictures show as their description (an
// outside picture would be a request the user never asked for), and every link goes
// through the caller, who decides whether it is followed, opened outside or shown as
// plain text.

import Markdown, { type Components } from 'react-markdown';
import type { MouseEvent, ReactNode } from 'react';

export interface MarkdownTextProps {
  text: string;
  className?: string;
  /** Whether a link with this address stays a link; others render as their text. */
  isLink?: (href: string) => boolean;
  onLink: (href: string) => void;
}

export function MarkdownText({ text, className, isLink = () => true, onLink }: MarkdownTextProps) {
  const components: Components = {
    a: ({ href, children }: { href?: string; children?: ReactNode }) => {
      if (!href || !isLink(href)) return <span className="qx-md-plain-link">{children}</span>;
      const follow = (e: MouseEvent) => {
        e.preventDefault();
        onLink(href);
      };
      return (
        <a href={href} onClick={follow} rel="noreferrer noopener">
          {children}
        </a>
      );
    },
    img: ({ alt }: { alt?: string }) => (alt ? <span className="qx-md-image-alt">{alt}</span> : null),
  };
  return (
    <div className={className}>
      <Markdown skipHtml components={components}>
        {text}
      </Markdown>
    </div>
  );
}
