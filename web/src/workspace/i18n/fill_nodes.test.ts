import { createElement, isValidElement, type ReactNode } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { fillNodes } from './fill_nodes';

const html = (parts: ReactNode[]) => renderToStaticMarkup(createElement('p', null, ...parts));
const b = (text: string) => createElement('b', null, text);

describe('fillNodes', () => {
  const cases: { name: string; text: string; nodes: Record<string, ReactNode>; want: string }[] = [
    { name: 'nodes in the middle and at the ends', text: '{a} and {b}.', nodes: { a: b('A'), b: b('B') }, want: '<p><b>A</b> and <b>B</b>.</p>' },
    { name: 'the same node twice', text: '{a}{a}', nodes: { a: b('A') }, want: '<p><b>A</b><b>A</b></p>' },
    { name: 'an unknown placeholder stays as written', text: 'x {zz} y {a}', nodes: { a: 'A' }, want: '<p>x {zz} y A</p>' },
    { name: 'no placeholders', text: 'plain', nodes: {}, want: '<p>plain</p>' },
    { name: 'a string value is not read as markup', text: 'see {a}', nodes: { a: '<i>x</i>' }, want: '<p>see &lt;i&gt;x&lt;/i&gt;</p>' },
    { name: 'an inherited name is not a node', text: '{constructor}', nodes: {}, want: '<p>{constructor}</p>' },
  ];
  it.each(cases)('$name', ({ text, nodes, want }) => {
    expect(html(fillNodes(text, nodes))).toBe(want);
  });

  it('gives every filled node its own key, so React keeps them apart', () => {
    const keys = fillNodes('{a}, {b}, {a}', { a: 'A', b: 'B' })
      .filter(isValidElement)
      .map((n) => n.key);
    expect(new Set(keys).size).toBe(3);
  });
});
