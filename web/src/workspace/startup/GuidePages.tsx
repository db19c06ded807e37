// The two documentation pages an address can open on their own ("?page=push-guide",
// "?page=us-key-guide"): the bootstrap renders them standalone, without the shell.

export { PushChannelGuide } from '../../push/PushChannelGuide';
export { UsKeyGuide } from '../../push/UsKeyGuide';
