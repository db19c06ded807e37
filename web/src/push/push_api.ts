// The text of a failed channel command, as the push-channel manager shows it.

import { normaliseCommandError } from '../model/api_error';

export function commandErrorText(value: unknown): string {
  return normaliseCommandError(value).message;
}
