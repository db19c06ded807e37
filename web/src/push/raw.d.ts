// Text files that the bundler hands over as strings (`import text from './x.json?raw'`).
declare module '*?raw' {
  const text: string;
  export default text;
}
