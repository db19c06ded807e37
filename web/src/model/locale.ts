// The page's interface languages.

export type Locale = 'zh' | 'en';
