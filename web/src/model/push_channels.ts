// A stored push channel as the channel commands read and answer it.

/** A stored push channel, as the channel commands read and answer it. */
export interface NotificationChannelRecord {
  id: string;
  kind: string;
  name: string;
  enabled: boolean;
  configJson: string;
  updatedAtMs: number;
}
