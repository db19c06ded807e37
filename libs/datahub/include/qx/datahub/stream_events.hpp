#pragma once
// The events of a live stream derived from its bars live with the model, so that the
// adapters' own live feeds build them the same way the hub's polling driver does.
#include "qx/model/stream_events.hpp"
