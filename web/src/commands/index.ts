// The page's typed commands by area, for screens that use several areas at once.

export * from './app';
export * from './charts';
export * from './drawings';
export * from './indicators';
export * from './journal';
export * from './plans';
export * from './push';
export * from './sources';
export * from './watchlist';
export * from './workspace';
export { ApiError, normaliseCommandError } from '../model/api_error';
export { runSerialByKey, whenSerialIdle } from '../platform/serial_queue';
export { isDesktopShell } from '../platform';
