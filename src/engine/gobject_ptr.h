// Ownership of GLib objects: one handle template for reference-counted
// GObjects (and the few boxed types that share the pattern) and one handle for
// a signal connection, so no code above this layer unrefs or disconnects by
// hand.
#pragma once

#include <glib-object.h>

#include <utility>

namespace zelto::engine {

// How a handle releases and retains its pointer. The default serves every
// GObject; boxed types with their own ref/unref pair specialise it.
template <typename T>
struct RefTraits {
  static void Ref(T* object) { g_object_ref(object); }
  static void Unref(T* object) { g_object_unref(object); }
  // A new widget starts with a floating reference; sinking it turns that into
  // the ordinary reference the handle owns.
  static void SinkIfFloating(T* object) {
    if (G_IS_INITIALLY_UNOWNED(object) && g_object_is_floating(object)) g_object_ref_sink(object);
  }
};

// Traits for a boxed type with its own ref and unref functions.
template <typename T, T* (*RefFunction)(T*), void (*UnrefFunction)(T*)>
struct BoxedRefTraits {
  static void Ref(T* object) { RefFunction(object); }
  static void Unref(T* object) { UnrefFunction(object); }
  static void SinkIfFloating(T*) {}
};

// Holds one strong reference to `T`. Moving transfers it; copying takes
// another reference. An empty handle holds nothing.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  GObjectPtr(std::nullptr_t) {}
  ~GObjectPtr() { reset(); }

  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_) RefTraits<T>::Ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  // Takes over a reference the caller owns, as returned by a "new" or
  // "transfer full" function. A floating reference is sunk, so the handle
  // always ends up owning one ordinary reference.
  static GObjectPtr Adopt(T* object) {
    GObjectPtr handle;
    if (object) RefTraits<T>::SinkIfFloating(object);
    handle.object_ = object;
    return handle;
  }

  // Adds a reference of its own to an object the caller does not own
  // ("transfer none").
  static GObjectPtr Retain(T* object) {
    GObjectPtr handle;
    if (object) RefTraits<T>::Ref(object);
    handle.object_ = object;
    return handle;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Gives up the reference without dropping it.
  T* release() { return std::exchange(object_, nullptr); }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) RefTraits<T>::Unref(object);
  }

  friend bool operator==(const GObjectPtr& a, const GObjectPtr& b) { return a.object_ == b.object_; }

 private:
  T* object_ = nullptr;
};

// Shorthands that read well at call sites.
template <typename T>
GObjectPtr<T> Adopt(T* object) {
  return GObjectPtr<T>::Adopt(object);
}
template <typename T>
GObjectPtr<T> Retain(T* object) {
  return GObjectPtr<T>::Retain(object);
}

// One connected signal handler, disconnected when the handle goes. It holds
// only a weak pointer to the instance, so it neither keeps the object alive
// nor touches it after it was finalised.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong handler_id) : instance_(instance), handler_id_(handler_id) {
    if (instance_) g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  ~SignalConnection() { Disconnect(); }

  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& other) noexcept { MoveFrom(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      Disconnect();
      MoveFrom(other);
    }
    return *this;
  }

  // Connects `callback` to `signal` of `instance` with `data`, as
  // g_signal_connect does.
  static SignalConnection Connect(gpointer instance, const char* signal, GCallback callback, gpointer data,
                                  GConnectFlags flags = GConnectFlags(0)) {
    return SignalConnection(instance, g_signal_connect_data(instance, signal, callback, data, nullptr, flags));
  }

  bool connected() const { return instance_ && handler_id_; }

  void Disconnect() {
    if (instance_) {
      if (handler_id_ && g_signal_handler_is_connected(instance_, handler_id_)) {
        g_signal_handler_disconnect(instance_, handler_id_);
      }
      g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
    }
    instance_ = nullptr;
    handler_id_ = 0;
  }

 private:
  void MoveFrom(SignalConnection& other) {
    instance_ = other.instance_;
    handler_id_ = other.handler_id_;
    if (instance_) {
      // The weak pointer is registered by address, so it moves with us.
      g_object_remove_weak_pointer(G_OBJECT(instance_), &other.instance_);
      g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
    }
    other.instance_ = nullptr;
    other.handler_id_ = 0;
  }

  gpointer instance_ = nullptr;
  gulong handler_id_ = 0;
};

}  // namespace zelto::engine
