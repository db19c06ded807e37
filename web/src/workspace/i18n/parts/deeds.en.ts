// The English texts of what the trader was doing when the core refused a call, and the
// page's own wording of the refusals whose English names the call and its arguments;
// same keys, same order and same placeholders as the Chinese part.

import type { zhDeeds } from './deeds.zh';

export const enDeeds: Readonly<Record<keyof typeof zhDeeds, string>> = {
  'deed.chart': 'The chart could not be loaded',
  'deed.layout': 'The layout could not be saved',
  'deed.layoutDelete': 'The layout could not be deleted',
  'deed.layouts': 'The layouts could not be read',
  'deed.backupRead': 'The backup file could not be read',
  'deed.backupWrite': 'The backup could not be made',
  'deed.plans': 'The trade plans could not be read',
  'deed.plan': 'The trade plan could not be saved',
  'deed.watchlist': 'The watchlist could not be updated',
  'deed.journal': 'The journal could not be updated',
  'deed.drawings': 'The drawings could not be saved',
  'deed.indicators': 'The indicators could not be computed',
  'deed.push': 'The push channel could not be updated',
  'deed.sources': 'The data source settings could not be updated',
  'deed.quotes': 'The quotes could not be updated',
  'deed.request': 'The request could not be carried out',

  'field.name': 'the name',
  'field.id': 'the id',
  'field.symbols': 'the symbol list',
  'field.payloadJson': 'the layout',
  'field.shortName': 'the short name',
  'field.description': 'the description',
  'field.thesis': 'the thesis',
  'field.tags': 'a tag',
  'field.notes': 'the notes',
  'field.note': 'the note',
  'field.configJson': 'the channel settings',
  'field.text': 'the text',
  'field.other': 'one of its texts',

  'deedRefusal.invalidArgs': '{deed}: {detail}',
  'deedRefusal.invalidCallArgs': '{deed}: {detail}',
  'deedRefusal.commandFailed': '{deed}: {detail}',
  'deedRefusal.commandNotAvailable': '{deed}: the program is still starting; try again in a moment',
  'deedRefusal.tooManyUnanswered': '{deed}: {limit} requests of this window are still waiting for an answer; try again once they have one',
  'deedRefusal.tooManyUnansweredInAll': '{deed}: {limit} requests of all windows are still waiting for an answer; try again once they have one',
  'deedRefusal.laneFull': '{deed}: {limit} requests of this window like it are still waiting their turn; try again once they have an answer',
  'deedRefusal.memberNameTooLong': '{field} is longer than {limit} bytes; a name holds at most {limit} bytes',
  'deedRefusal.memberTextTooLong': '{field} is longer than {limit} bytes; a text holds at most {limit} bytes',
  'deedRefusal.layoutTooLarge': '{field} is longer than {limit} bytes; a workspace layout holds at most {limit} bytes',
  'deedRefusal.channelSettingsTooLarge': '{field} is longer than {limit} bytes; channel settings hold at most {limit} bytes',
  'deedRefusal.words': 'The operation could not be completed: {words}',
};
