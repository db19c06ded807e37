// One page's connection to the core: a single socket carrying every call, reply, event
// and channel message of this page, in order. The socket itself is behind `Transport`,
// so this file is the same in the page and in unit tests. Once the socket is gone the
// bridge tries again on its own (see connection.ts); calls made between its tries fail at
// once rather than each knocking on a door that refuses them.

import {
  decodeBinaryReply,
  encodeDrop,
  encodeInvoke,
  encodeNoticeClick,
  encodeNotified,
  parseServerFrame,
  type CallBody,
  type OutgoingFrame,
} from './frames';
import { bridgeRefusal, rejectionOf } from './call_error';
import { retryDelayMs, stateAfterFailedTry, type CoreConnection, type ReconnectEnv } from './connection';
import type { NoticeRoute, PageNotice } from './notices';

export interface Transport {
  send(frame: OutgoingFrame): void;
  close(): void;
}

export interface TransportEvents {
  open(): void;
  text(data: string): void;
  binary(data: ArrayBuffer): void;
  /** The socket is gone, whether it ever opened or not. Called once. */
  closed(): void;
}

export type TransportFactory = (url: string, events: TransportEvents) => Transport;

/** What the core may ask of the page itself rather than of a caller. */
export interface PageHooks {
  openWindow(label: string, url: string): void;
  closeWindow(): void;
  warn(message: string): void;
  /** Shows a notification the core could not hand to the desktop; answers which way. */
  notify(notice: PageNotice, clicked: () => void): Promise<NoticeRoute>;
  /**
   * A socket opened again after the page had lost the core. What the page held there (its
   * chart sessions, streams and channels) ended with the old socket, and the core may be
   * another launch altogether: the page starts over from what it stored.
   */
  recovered(): void;
}

export interface ShellEvent<T = unknown> {
  name: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

/**
 * Rejection of calls that were in flight (or queued) when the socket went away, and of
 * calls made while the page waits to try again; it comes as a `CallError` with the code
 * "connectionClosed".
 */
export const CONNECTION_CLOSED = 'the connection to the core closed';
const connectionClosed = () => bridgeRefusal(CONNECTION_CLOSED, 'connectionClosed');

interface Pending {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export class Bridge {
  private transport: Transport | null = null;
  private isOpen = false;
  private queue: OutgoingFrame[] = [];
  private nextCallId = 1;
  private nextChannelId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<string, Set<EventHandler>>();
  private readonly channels = new Map<number, (msg: unknown) => void>();
  private state: CoreConnection = 'connecting';
  private readonly watchers = new Set<(state: CoreConnection) => void>();
  // From a loss until a socket opens again: when the socket went, how many tries in a row
  // came to nothing, and whether one is under way.
  private lostAt = 0;
  private failures = 0;
  private trying = false;

  constructor(
    private readonly url: string,
    private readonly createTransport: TransportFactory,
    private readonly hooks: PageHooks,
    private readonly reconnect: ReconnectEnv,
  ) {}

  /** Whether the page can reach the core now. */
  get connection(): CoreConnection {
    return this.state;
  }

  /** Calls `watcher` with each change of `connection`; the returned function stops it. */
  onConnectionChange(watcher: (state: CoreConnection) => void): () => void {
    const entry = (state: CoreConnection) => watcher(state);
    this.watchers.add(entry);
    return () => {
      this.watchers.delete(entry);
    };
  }

  invoke(cmd: string, body?: CallBody, options?: InvokeOptions): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const id = this.nextCallId++;
      const built = encodeInvoke(id, cmd, body, options?.headers);
      if ('error' in built) {
        reject(bridgeRefusal(built.error, built.code, { command: cmd }));
        return;
      }
      if (!this.reachable()) {
        reject(connectionClosed());
        return;
      }
      this.pending.set(id, { resolve, reject });
      for (const f of built.frames) this.send(f);
    });
  }

  /** Registers an event handler; the returned function removes it (more calls do nothing). */
  listen(name: string, handler: EventHandler): () => void {
    this.connect();
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    // A wrapper per registration, so the same function listened twice is two listeners
    // and each unlisten removes exactly its own.
    const entry: EventHandler = (e) => handler(e);
    set.add(entry);
    return () => {
      const s = this.listeners.get(name);
      if (s && s.delete(entry) && s.size === 0) this.listeners.delete(name);
    };
  }

  /** Gives a channel its id; `deliver` gets its messages in the order the core sent them. */
  openChannel(deliver: (msg: unknown) => void): number {
    const id = this.nextChannelId++;
    this.channels.set(id, deliver);
    return id;
  }

  /** Forgets a channel and tells the core, whose next send on it then fails. */
  dropChannel(id: number): void {
    if (!this.channels.delete(id)) return;
    // With no socket there is nothing to tell: the core already treats the channels of a
    // vanished socket as dropped.
    if (this.transport) this.send(encodeDrop(id));
  }

  /**
   * Opens the page's first socket unless it is open or opening; after a loss the bridge's
   * own tries open the next.
   */
  connect(): void {
    if (this.transport || this.state !== 'connecting') return;
    this.openSocket();
  }

  private openSocket(): void {
    let current: Transport | null = null;
    const events: TransportEvents = {
      open: () => {
        if (this.transport !== current) return;
        this.isOpen = true;
        const recovered = this.state !== 'connecting';
        this.failures = 0;
        this.setState('connected');
        const q = this.queue;
        this.queue = [];
        for (const f of q) current!.send(f);
        if (recovered) this.hooks.recovered();
      },
      text: (data) => {
        if (this.transport === current) this.onText(data);
      },
      binary: (data) => {
        if (this.transport === current) this.onBinary(data);
      },
      closed: () => {
        if (this.transport === current) this.onClosed();
      },
    };
    current = this.createTransport(this.url, events);
    this.transport = current;
  }

  /** A socket is open or opening, or one is about to be: a frame sent now can get there. */
  private reachable(): boolean {
    return this.state === 'connecting' || this.transport !== null || this.trying;
  }

  private send(frame: OutgoingFrame): void {
    // Between tries nothing gets there: callers have been told by invoke already, and a
    // notice's answer has nobody left to hear it.
    if (!this.reachable()) return;
    this.connect();
    // Frames sent before the socket opens wait here, in order, and go out on open.
    if (this.isOpen) this.transport!.send(frame);
    else this.queue.push(frame);
  }

  private onText(data: string): void {
    const f = parseServerFrame(data);
    if (!f) {
      this.hooks.warn(`[Orvex] ignored a malformed frame from the core (${data.length} characters)`);
      return;
    }
    switch (f.t) {
      case 'ok':
        this.settle(f.id)?.resolve(f.value);
        break;
      case 'err':
        this.settle(f.id)?.reject(rejectionOf(f.error, f.refusal));
        break;
      case 'event':
        this.dispatchEvent(f.name, f.payload);
        break;
      case 'chan':
        // A message may still arrive for a channel dropped a moment ago: it has no taker.
        this.channels.get(f.ch)?.(f.msg);
        break;
      case 'open':
        this.hooks.openWindow(f.label, f.url);
        break;
      case 'close':
        this.hooks.closeWindow();
        break;
      case 'notify': {
        const id = f.notice.id;
        const clicked = () => this.send(encodeNoticeClick(id));
        void this.hooks.notify(f.notice, clicked).then(
          (via) => this.send(encodeNotified(id, via)),
          () => this.send(encodeNotified(id, 'none')),
        );
        break;
      }
    }
  }

  private onBinary(data: ArrayBuffer): void {
    const r = decodeBinaryReply(data);
    if (!r) {
      this.hooks.warn(`[Orvex] ignored a binary frame of ${data.byteLength} bytes without a call id`);
      return;
    }
    this.settle(r.id)?.resolve(r.payload);
  }

  private settle(id: number): Pending | undefined {
    const p = this.pending.get(id);
    if (!p) {
      this.hooks.warn(`[Orvex] reply for unknown call ${id}`);
      return undefined;
    }
    this.pending.delete(id);
    return p;
  }

  private dispatchEvent(name: string, payload: unknown): void {
    const set = this.listeners.get(name);
    if (!set) return;
    // A copy, so a handler that unlistens (itself or another) does not disturb this round.
    for (const h of [...set]) {
      try {
        h({ name, payload });
      } catch (e) {
        this.hooks.warn(`[Orvex] handler of event ${name} failed: ${e instanceof Error ? e.message : String(e)}`);
      }
    }
  }

  private onClosed(): void {
    const wasOpen = this.isOpen;
    this.transport = null;
    this.isOpen = false;
    this.failQueued();
    // Channels stay registered: their owners drop them as usual. The core has already
    // ended its side, so they simply receive nothing more.
    if (wasOpen || this.state === 'connecting') this.lostAt = this.reconnect.now();
    if (wasOpen) {
      // A socket that worked may have met a passing fault: try again at once.
      this.setState('reconnecting');
      void this.tryAgain();
      return;
    }
    this.failures++;
    if (this.state === 'connecting') this.setState('reconnecting');
    this.scheduleTry();
  }

  private async tryAgain(): Promise<void> {
    this.trying = true;
    const answer = await this.reconnect.probe();
    this.trying = false;
    if (answer === 'accepted') {
      // The core lets the page in: the socket's open (or close) decides the rest.
      this.openSocket();
      return;
    }
    this.failQueued();
    this.failures++;
    this.setState(stateAfterFailedTry(this.state, answer, this.reconnect.now() - this.lostAt));
    this.scheduleTry();
  }

  private scheduleTry(): void {
    this.reconnect.later(() => void this.tryAgain(), retryDelayMs(this.failures));
  }

  private failQueued(): void {
    this.queue = [];
    const pending = [...this.pending.values()];
    this.pending.clear();
    for (const p of pending) p.reject(connectionClosed());
  }

  private setState(next: CoreConnection): void {
    if (this.state === next) return;
    this.state = next;
    for (const w of [...this.watchers]) {
      try {
        w(next);
      } catch (e) {
        this.hooks.warn(`[Orvex] connection watcher failed: ${e instanceof Error ? e.message : String(e)}`);
      }
    }
  }
}
