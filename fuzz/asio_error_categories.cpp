// The readers' headers reach Asio's error header through the runtime's task type, and
// that header refers to Asio's error categories from every file that includes it. The
// whole of Asio is compiled in the runtime library, which the fuzz targets do not
// link; its error categories alone are enough here.
#include <boost/asio/impl/error.ipp>
