/*
 * Instantiates the JSON reading and writing code of the indicator catalog's records, from select
 * options up to whole definitions.
 */
#include "qx/model/indicator_catalog.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::model::SelectOption)
QX_JSON_INSTANTIATE_RECORD(qx::model::IndicatorParamDef)
QX_JSON_INSTANTIATE_RECORD(qx::model::IndicatorOutputDef)
QX_JSON_INSTANTIATE_RECORD(qx::model::BandFill)
QX_JSON_INSTANTIATE_RECORD(qx::model::ReferenceLine)
QX_JSON_INSTANTIATE_RECORD(qx::model::ReferenceBand)
QX_JSON_INSTANTIATE_RECORD(qx::model::ScaleHint)
QX_JSON_INSTANTIATE_RECORD(qx::model::IndicatorDefinition)
