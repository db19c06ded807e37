// A subscription is a call that hands the core one or more channels and answers an id;
// ending it tells the core (with that id) and drops the channels. A failed subscribe
// drops them at once.

export async function subscribeWithChannels(
  subscribe: () => Promise<unknown>,
  channels: { drop(): void }[],
  unsubscribe: (subId: number) => void,
): Promise<() => void> {
  let subId: unknown;
  try {
    subId = await subscribe();
  } catch (e) {
    for (const ch of channels) ch.drop();
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    unsubscribe(subId as number);
    for (const ch of channels) ch.drop();
  };
}
