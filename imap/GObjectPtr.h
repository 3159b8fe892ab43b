// An owning pointer to a GObject (GMime's parser, streams, filters), unreferenced when it goes.
#pragma once

#include <glib-object.h>

#include <memory>

namespace imap {

template <class T>
struct GUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

}  // namespace imap
