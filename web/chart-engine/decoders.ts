// Readers of the core's binary payloads: bars "QXB1", indicator series "QXI1", chart page
// "QXP1" and indicator page "QXC1". They are the only way the front end reads these
// bytes. Float columns are returned as views over the received buffer (no per-value
// copies on little-endian hosts); a view whose start is not 8-byte aligned is copied once
// so the columns can be viewed at all. Every malformed payload throws with a fixed text
// and nothing partial is returned.

export interface ColumnarBars {
  marketRevision?: number;
  count: number;
  timestamps: Float64Array;
  opens: Float64Array;
  highs: Float64Array;
  lows: Float64Array;
  closes: Float64Array;
  volumes: Float64Array;
}

export interface IndicatorSeriesColumn {
  specHash: string;
  outputKey: string;
  valueRef: string;
  values: Float64Array;
}

export interface IndicatorSeriesPayload {
  barCount: number;
  series: IndicatorSeriesColumn[];
  marketRevision: number;
}

export interface ChartPage {
  bars: ColumnarBars;
  indicatorPayload: Uint8Array;
  compressedIndicators: boolean;
  prefix: boolean;
  before: number;
  reason: number;
  meta: unknown;
}

export type PayloadInput = ArrayBuffer | ArrayBufferView;

const LITTLE_ENDIAN_HOST = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/** The payload as bytes starting on an 8-byte boundary of their buffer. */
function alignedBytes(input: PayloadInput): Uint8Array {
  const bytes =
    input instanceof ArrayBuffer ? new Uint8Array(input) : new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  if (bytes.byteOffset % 8 === 0) return bytes;
  return new Uint8Array(bytes); // fresh buffer, offset 0
}

function floatColumn(bytes: Uint8Array, offset: number, count: number): Float64Array {
  if (LITTLE_ENDIAN_HOST) return new Float64Array(bytes.buffer, bytes.byteOffset + offset, count);
  const view = new DataView(bytes.buffer, bytes.byteOffset + offset, count * 8);
  const out = new Float64Array(count);
  for (let i = 0; i < count; i++) out[i] = view.getFloat64(i * 8, true);
  return out;
}

function magic(bytes: Uint8Array, text: string): boolean {
  for (let i = 0; i < 4; i++) if (bytes[i] !== text.charCodeAt(i)) return false;
  return true;
}

const utf8 = new TextDecoder('utf-8');

function parseJson(bytes: Uint8Array): unknown {
  return JSON.parse(utf8.decode(bytes));
}

function dataView(bytes: Uint8Array): DataView {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

export function decodeBarsPayload(input: PayloadInput): ColumnarBars {
  const bytes = alignedBytes(input);
  const length = bytes.byteLength;
  if (length < 16) throw new Error(`QXB1 payload too short: ${length} bytes`);
  if (!magic(bytes, 'QXB1')) throw new Error('Invalid QXB1 magic header');
  const view = dataView(bytes);
  const version = view.getUint32(4, true);
  if (version !== 1) throw new Error(`Unsupported QXB1 version: ${version}`);
  const count = view.getUint32(8, true);
  const flags = view.getUint32(12, true);
  const expected = 16 + 48 * count;
  if (length !== expected) throw new Error(`QXB1 length mismatch: got ${length}, expected ${expected}`);
  const column = (i: number) => floatColumn(bytes, 16 + i * count * 8, count);
  const bars: ColumnarBars = {
    count,
    timestamps: column(0),
    opens: column(1),
    highs: column(2),
    lows: column(3),
    closes: column(4),
    volumes: column(5),
  };
  if (flags & 2) bars.marketRevision = flags >>> 2;
  return bars;
}

export function decodeIndicatorSeries(input: PayloadInput): IndicatorSeriesPayload {
  const bytes = alignedBytes(input);
  const length = bytes.byteLength;
  if (length < 24) throw new Error(`QXI1 payload too short: ${length} bytes`);
  if (!magic(bytes, 'QXI1')) throw new Error('Invalid QXI1 magic header');
  const view = dataView(bytes);
  const version = view.getUint32(4, true);
  if (version !== 1) throw new Error(`Unsupported QXI1 version: ${version}`);
  const barCount = view.getUint32(8, true);
  const seriesCount = view.getUint32(12, true);
  const metaLength = view.getUint32(16, true);
  const marketRevision = view.getUint32(20, true);
  const metaEnd = 24 + metaLength;
  if (metaEnd > length) throw new Error(`QXI1 metadata exceeds payload length: ${metaEnd} > ${length}`);
  const valuesStart = Math.ceil(metaEnd / 8) * 8;
  const expected = valuesStart + seriesCount * barCount * 8;
  if (length !== expected) throw new Error(`QXI1 length mismatch: got ${length}, expected ${expected}`);
  const meta = parseJson(bytes.subarray(24, metaEnd));
  if (!Array.isArray(meta) || meta.length !== seriesCount) {
    const got = Array.isArray(meta) ? String(meta.length) : 'non-array';
    throw new Error(`QXI1 metadata count mismatch: expected ${seriesCount}, got ${got}`);
  }
  const series: IndicatorSeriesColumn[] = meta.map((entry: unknown, i: number) => {
    const e = entry as Record<string, unknown> | null;
    if (
      typeof e !== 'object' ||
      e === null ||
      Array.isArray(e) ||
      typeof e['specHash'] !== 'string' ||
      typeof e['outputKey'] !== 'string' ||
      typeof e['valueRef'] !== 'string'
    ) {
      throw new Error(`QXI1 metadata entry ${i} is malformed`);
    }
    return {
      specHash: e['specHash'],
      outputKey: e['outputKey'],
      valueRef: e['valueRef'],
      values: floatColumn(bytes, valuesStart + i * barCount * 8, barCount),
    };
  });
  return { barCount, series, marketRevision };
}

export function decodeChartPage(input: PayloadInput): ChartPage {
  const bytes = alignedBytes(input);
  const length = bytes.byteLength;
  if (length < 32 || !magic(bytes, 'QXP1')) throw new Error('Invalid chart page');
  const view = dataView(bytes);
  const barsLength = view.getUint32(4, true);
  const indicatorLength = view.getUint32(8, true);
  const flags = view.getUint32(12, true);
  const before = Number(view.getBigInt64(16, true));
  const metaLength = view.getUint32(24, true);
  const reason = view.getUint32(28, true);
  if (32 + barsLength + indicatorLength + metaLength !== length) throw new Error('Incomplete chart page');
  const barsEnd = 32 + barsLength;
  const indicatorEnd = barsEnd + indicatorLength;
  return {
    bars: decodeBarsPayload(bytes.subarray(32, barsEnd)),
    indicatorPayload: bytes.subarray(barsEnd, indicatorEnd),
    compressedIndicators: (flags & 2) !== 0,
    prefix: (flags & 1) !== 0,
    before,
    reason,
    meta: metaLength === 0 ? null : parseJson(bytes.subarray(indicatorEnd, length)),
  };
}

export function decodeIndicatorPage(input: PayloadInput): IndicatorSeriesPayload[] {
  const bytes = alignedBytes(input);
  const length = bytes.byteLength;
  if (length === 0) return [];
  if (length < 8 || !magic(bytes, 'QXC1')) throw new Error('Invalid indicator page');
  const view = dataView(bytes);
  const columns = view.getUint32(4, true);
  let pos = 8;
  const out: IndicatorSeriesPayload[] = [];
  for (let c = 0; c < columns; c++) {
    if (length - pos < 8) throw new Error('Incomplete indicator header');
    const columnLength = view.getBigUint64(pos, true);
    pos += 8;
    if (columnLength > BigInt(length - pos)) throw new Error('Incomplete indicator column');
    const n = Number(columnLength);
    out.push(decodeIndicatorSeries(bytes.subarray(pos, pos + n)));
    pos += n;
  }
  if (pos !== length) throw new Error('Invalid indicator column length');
  return out;
}

/** Inflates a zlib-wrapped indicator part with the platform's decompression stream. */
export async function inflateIndicatorPart(bytes: Uint8Array): Promise<Uint8Array> {
  const stream = new Blob([bytes as BlobPart]).stream().pipeThrough(new DecompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

/** Whether this platform can inflate compressed pages (the `acceptCompression` argument). */
export function canInflate(): boolean {
  return typeof DecompressionStream === 'function';
}
