// The bootstrap wraps the shell in the legal documents' gate, which lives with them.

export { LegalGate } from '../../legal/LegalGate';
export { LEGAL_ACK_KEY } from '../../legal/legal_state';
