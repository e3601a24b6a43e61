// A static object that is never destroyed. The process may end with exit()
// from one thread while another still uses the object (the main thread
// waiting on the main queue, or drawing the window); destroying it then would
// block in, or crash, that other thread.
#pragma once

#include <new>
#include <utility>

namespace platform {

template <class T>
class NoDestructor {
  public:
    template <class... A>
    explicit NoDestructor(A&&... args) {
        new (storage_) T(std::forward<A>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& operator*() { return *get(); }
    T* operator->() { return get(); }
    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
