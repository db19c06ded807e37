// The core's sentences, each by its code with its English template, as the core's own
// catalogue writes them (libs/model/refusals.json: groups of code -> template). The core
// fills the same templates, so its English text of a refusal is the template filled
// with the refusal's values.
//
//   coreEnglish.get('tooManyDrawings')  // "invalid length {count}, expected at most {limit} drawings"

import catalogue from '../../../libs/model/refusals.json';

/** Every code of the core, with its English template; the groups are only the file's headings. */
export const coreEnglish: ReadonlyMap<string, string> = new Map(
  Object.values(catalogue as Readonly<Record<string, Readonly<Record<string, string>>>>).flatMap((group) => Object.entries(group)),
);
