// Some callers outside the plans still hold "is the screen Chinese" as a flag rather
// than a locale or a `t`; this turns the flag into the translation they mean.

import { translate, type Translate } from '../workspace/i18n/translate';

export const translateFor = (chinese: boolean): Translate => (key, vars) => translate(chinese ? 'zh' : 'en', key, vars);
