// Build step: the page's entry is small and starts the application with a dynamic
// import, so that its bridge calls go out before the application's code is evaluated.
// So that the import does not wait for a fetch, the page names the application's chunks
// (the one that starts it and the chunks it imports) for the browser to fetch and
// compile in parallel with the entry, and its stylesheets to fetch.

/** The module that starts the application: the entry imports it dynamically. */
export const FIRST_SCREEN_MODULE = '/src/app.tsx';

/** The file names of a chunk and of every chunk it imports statically, in order. */
export function chunkClosure(bundle, fileName, seen = new Set()) {
  if (seen.has(fileName)) return [];
  seen.add(fileName);
  const chunk = bundle[fileName];
  if (!chunk || chunk.type !== 'chunk') return [];
  return [fileName, ...chunk.imports.flatMap((f) => chunkClosure(bundle, f, seen))];
}

export function preloadFirstScreen() {
  return {
    name: 'orvex-preload-first-screen',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return html;
        const start = Object.values(bundle).find(
          (c) => c.type === 'chunk' && (c.facadeModuleId ?? '').replace(/\\/g, '/').endsWith(FIRST_SCREEN_MODULE),
        );
        if (!start) throw new Error(`no chunk starts at ${FIRST_SCREEN_MODULE}`);
        // What the page loads anyway: its entry and the entry's own imports and styles.
        const entry = Object.values(bundle).find((c) => c.type === 'chunk' && c.isEntry && html.includes(`/${c.fileName}`));
        const loaded = new Set(entry ? chunkClosure(bundle, entry.fileName) : []);
        const loadedCss = new Set([...loaded].flatMap((f) => [...(bundle[f].viteMetadata?.importedCss ?? [])]));
        const files = chunkClosure(bundle, start.fileName).filter((f) => !loaded.has(f));
        const css = files.flatMap((f) => [...(bundle[f].viteMetadata?.importedCss ?? [])]).filter((f) => !loadedCss.has(f));
        const tags = [
          ...files.map((f) => ({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `/${f}` }, injectTo: 'head' })),
          ...css.map((f) => ({ tag: 'link', attrs: { rel: 'preload', as: 'style', crossorigin: true, href: `/${f}` }, injectTo: 'head' })),
        ];
        return { html, tags };
      },
    },
  };
}
