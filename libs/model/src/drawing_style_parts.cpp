// JSON readers and writers of some of the records a drawing style is made of (the
// others, and the style's own, are in drawing_style.cpp). Together in one file they
// were the slowest unit of the fuzz build.
#include "qx/model/drawing_style.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::VisibilityRange)
QX_JSON_INSTANTIATE_RECORD(qx::RectangleStyle)
QX_JSON_INSTANTIATE_RECORD(qx::FibLevel)
QX_JSON_INSTANTIATE_RECORD(qx::FibStyle)
QX_JSON_INSTANTIATE_RECORD(qx::VwapBand)
QX_JSON_INSTANTIATE_RECORD(qx::VwapStyle)
QX_JSON_INSTANTIATE_RECORD(qx::ProfileStyle)
QX_JSON_INSTANTIATE_RECORD(qx::AnnotationStyle)
