// Display names of the drawing kinds in both languages, as the rail, menus, object tree
// and settings dialog show them.

import { enDictionary } from './en';
import { zhDictionary } from './zh';

export type Locale = 'zh' | 'en';

export const drawingKindLabels: Readonly<Record<string, { readonly zh: string; readonly en: string }>> = {
  AnchoredText: { zh: "固定文字", en: "Anchored text" },
  Note: { zh: "笔记", en: "Note" },
  AnchoredNote: { zh: "固定笔记", en: "Anchored note" },
  PriceNote: { zh: "价格笔记", en: "Price note" },
  Pin: { zh: "图钉", en: "Pin" },
  Table: { zh: "表格", en: "Table" },
  Callout: { zh: "标注", en: "Callout" },
  Comment: { zh: "评论", en: "Comment" },
  PriceLabel: { zh: "价格标签", en: "Price label" },
  Signpost: { zh: "路标", en: "Signpost" },
  FlagMark: { zh: "旗标", en: "Flag mark" },
  Emoji: { zh: "表情", en: "Emoji" },
  Image: { zh: "图片", en: "Image" },
  XPost: { zh: "X 帖子", en: "X post" },
  TradingIdea: { zh: "TradingView 想法", en: "TradingView idea" },
  Sticker: { zh: "贴纸", en: "Sticker" },
  Icon: { zh: "图标", en: "Icon" },
  TrendAngle: { zh: "趋势角", en: "Trend angle" },
  Regression: { zh: "回归趋势", en: "Regression trend" },
  FlatChannel: { zh: "平顶／平底通道", en: "Flat top/bottom" },
  DisjointChannel: { zh: "错位通道", en: "Disjoint channel" },
  Schiff: { zh: "席夫分叉线", en: "Schiff pitchfork" },
  ModifiedSchiff: { zh: "修正席夫分叉线", en: "Modified Schiff pitchfork" },
  InsideFork: { zh: "内部分叉线", en: "Inside pitchfork" },
  CyclicLines: { zh: "循环线", en: "Cyclic lines" },
  TimeCycles: { zh: "时间周期", en: "Time cycles" },
  SineLine: { zh: "正弦线", en: "Sine line" },
  PositionForecast: { zh: "仓位预测", en: "Position forecast" },
  BarsPattern: { zh: "K 线形态复制", en: "Bars pattern" },
  GhostFeed: { zh: "模拟 K 线", en: "Ghost feed" },
  Sector: { zh: "扇区", en: "Sector" },
  Cypher: { zh: "赛弗形态", en: "Cypher pattern" },
  ABCD: { zh: "ABCD 形态", en: "ABCD pattern" },
  HeadShoulders: { zh: "头肩形态", en: "Head and shoulders" },
  TrianglePattern: { zh: "三角形态", en: "Triangle pattern" },
  ThreeDrives: { zh: "三推形态", en: "Three drives pattern" },
  ElliottTriangle: { zh: "艾略特三角浪", en: "Elliott triangle wave" },
  ElliottDouble: { zh: "艾略特双重组合浪", en: "Elliott double combo wave" },
  ElliottTriple: { zh: "艾略特三重组合浪", en: "Elliott triple combo wave" },
  FibChannel: { zh: "斐波那契通道", en: "Fib channel" },
  FibSpeedFan: { zh: "斐波那契速度阻力扇", en: "Fib speed resistance fan" },
  FibTrendTime: { zh: "趋势斐波那契时间", en: "Trend-based fib time" },
  FibCircles: { zh: "斐波那契圆", en: "Fib circles" },
  FibSpiral: { zh: "斐波那契螺旋", en: "Fib spiral" },
  FibSpeedArcs: { zh: "斐波那契速度阻力弧", en: "Fib speed resistance arcs" },
  FibWedge: { zh: "斐波那契楔形", en: "Fib wedge" },
  Pitchfan: { zh: "分叉扇", en: "Pitchfan" },
  GannBox: { zh: "江恩箱", en: "Gann box" },
  GannSquareFixed: { zh: "固定江恩方形", en: "Gann square fixed" },
  GannSquare: { zh: "江恩方形", en: "Gann square" },
  GannFan: { zh: "江恩扇", en: "Gann fan" },
  ArrowMarker: { zh: "箭形标记", en: "Arrow marker" },
  ArrowMarkUp: { zh: "向上箭标", en: "Arrow mark up" },
  ArrowMarkDown: { zh: "向下箭标", en: "Arrow mark down" },
  RotatedRect: { zh: "旋转矩形", en: "Rotated rectangle" },
  Path: { zh: "路径", en: "Path" },
  Circle: { zh: "圆", en: "Circle" },
  Polyline: { zh: "折线", en: "Polyline" },
  Arc: { zh: "圆弧", en: "Arc" },
  Curve: { zh: "曲线", en: "Curve" },
  DoubleCurve: { zh: "双曲线", en: "Double curve" },
  TrendLine: { zh: "趋势线", en: "Trend Line" },
  Ray: { zh: "射线", en: "Ray" },
  ExtendedLine: { zh: "延长线", en: "Extended Line" },
  InfoLine: { zh: "信息线", en: "Info Line" },
  HLine: { zh: "水平线", en: "Horizontal Line" },
  HRay: { zh: "水平射线", en: "Horizontal Ray" },
  VLine: { zh: "垂直线", en: "Vertical Line" },
  CrossLine: { zh: "十字横线", en: "Cross Line" },
  Channel: { zh: "平行通道", en: "Parallel Channel" },
  Pitchfork: { zh: "分叉线", en: "Pitchfork" },
  Fib: { zh: "斐波那契回撤", en: "Fib Retracement" },
  FibExtension: { zh: "斐波那契趋势扩展", en: "Trend-Based Fib Extension" },
  FibTimeZone: { zh: "斐波那契时区", en: "Fib Time Zone" },
  LongPosition: { zh: "多头仓位", en: "Long Position" },
  ShortPosition: { zh: "空头仓位", en: "Short Position" },
  AnchoredVWAP: { zh: "锚定 VWAP", en: "Anchored VWAP" },
  FixedRangeVP: { zh: "固定范围成交量分布图", en: "Fixed Range Volume Profile" },
  AnchoredVP: { zh: "锚定成交量分布图", en: "Anchored Volume Profile" },
  PriceRange: { zh: "价格范围", en: "Price Range" },
  DateRange: { zh: "日期范围", en: "Date Range" },
  Measure: { zh: "日期和价格范围", en: "Date & Price Range" },
  Brush: { zh: "笔刷", en: "Brush" },
  Highlighter: { zh: "荧光笔", en: "Highlighter" },
  ArrowLine: { zh: "箭头", en: "Arrow" },
  Rect: { zh: "矩形", en: "Rectangle" },
  Ellipse: { zh: "椭圆", en: "Ellipse" },
  Triangle: { zh: "三角形", en: "Triangle" },
  XABCD: { zh: "XABCD 形态", en: "XABCD Pattern" },
  ElliottImpulse: { zh: "艾略特脉冲波 (1·2·3·4·5)", en: "Elliott Impulse Wave (12345)" },
  ElliottCorrection: { zh: "艾略特修正浪 (A·B·C)", en: "Elliott Correction Wave (ABC)" },
  Text: { zh: "文字标注", en: "Text Annotation" },
};

/** The kind's name in `locale`, or the kind itself when it has none there. */
export function drawingKindLabel(kind: string, locale: string): string {
  const entry = Object.hasOwn(drawingKindLabels, kind) ? drawingKindLabels[kind] : undefined;
  if (entry && (locale === 'zh' || locale === 'en')) return entry[locale];
  return kind;
}

/** The name of a link group ("NONE" reads as "Off" / "独立"). */
export function linkGroupLabel(group: string, locale: string): string {
  const dictionary: Readonly<Record<string, string>> = locale === 'en' ? enDictionary : zhDictionary;
  const key = `link.${group}`;
  return Object.hasOwn(dictionary, key) ? dictionary[key] : group;
}
