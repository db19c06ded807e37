// The channel commands the push-channel manager sends, and the text of their failures.

import { invoke } from '../platform';
import { normaliseCommandError } from '../workspace/api_error';
import type { NotificationChannelRecord } from './channel_kinds';

export function listNotificationChannels(): Promise<NotificationChannelRecord[]> {
  return invoke<NotificationChannelRecord[]>('list_notification_channels');
}

export function saveNotificationChannel(channel: NotificationChannelRecord): Promise<NotificationChannelRecord> {
  return invoke<NotificationChannelRecord>('save_notification_channel', { channel: { ...channel } });
}

export function deleteNotificationChannel(id: string): Promise<void> {
  return invoke<void>('delete_notification_channel', { id });
}

export function testNotificationChannel(channel: NotificationChannelRecord): Promise<void> {
  return invoke<void>('test_notification_channel', { channel: { ...channel } });
}

export function commandErrorText(value: unknown): string {
  return normaliseCommandError(value).message;
}
