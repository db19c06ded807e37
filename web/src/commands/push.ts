// The user's notification channels (push targets for plan signals).

import type { NotificationChannelRecord } from '../model/push_channels';
import { call, command, required, returns } from './call';

const LIST_NOTIFICATION_CHANNELS = command('list_notification_channels', {}, returns<NotificationChannelRecord[]>());
const SAVE_NOTIFICATION_CHANNEL = command(
  'save_notification_channel',
  { channel: required<NotificationChannelRecord>() },
  returns<NotificationChannelRecord>(),
);
const DELETE_NOTIFICATION_CHANNEL = command('delete_notification_channel', { id: required<string>() }, returns<void>());
const TEST_NOTIFICATION_CHANNEL = command(
  'test_notification_channel',
  { channel: required<NotificationChannelRecord>() },
  returns<void>(),
);

export function listNotificationChannels(): Promise<NotificationChannelRecord[]> {
  return call(LIST_NOTIFICATION_CHANNELS);
}

export function saveNotificationChannel(channel: NotificationChannelRecord): Promise<NotificationChannelRecord> {
  return call(SAVE_NOTIFICATION_CHANNEL, { channel: { ...channel } });
}

export function deleteNotificationChannel(id: string): Promise<void> {
  return call(DELETE_NOTIFICATION_CHANNEL, { id });
}

export function testNotificationChannel(channel: NotificationChannelRecord): Promise<void> {
  return call(TEST_NOTIFICATION_CHANNEL, { channel: { ...channel } });
}
