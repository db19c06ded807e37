// A translated sentence with elements inside it (a link, a button, a code span): the
// sentence stays whole in the dictionary, with `{name}` where each element goes, so
// every language orders its words and elements its own way.

import { createElement, Fragment, type ReactNode } from 'react';

/**
 * The text split at its `{name}` placeholders, each filled with its node. Text between
 * placeholders is kept as it is; a placeholder without a node stays as written, like
 * `fillPlaceholders` does for plain values.
 */
export function fillNodes(text: string, nodes: Readonly<Record<string, ReactNode>>): ReactNode[] {
  const out: ReactNode[] = [];
  let at = 0;
  for (const m of text.matchAll(/\{(\w+)\}/g)) {
    const name = m[1];
    if (!Object.hasOwn(nodes, name)) continue;
    if (m.index > at) out.push(text.slice(at, m.index));
    out.push(createElement(Fragment, { key: `${name}@${m.index}` }, nodes[name]));
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push(text.slice(at));
  return out;
}
