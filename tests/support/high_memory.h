// An object placed above 4 GB on 64-bit Windows. Wine's 64-bit heap and stacks
// stay below 4 GB, where a pointer cut to 32 bits still reaches its object: a
// test that wants to catch such a cut hands over an object from here. On
// 32-bit Windows the object lies wherever the system puts it.
#pragma once

#include <cstddef>
#include <new>

// Committed, zero-filled pages; throws when the system gives none above 4 GB.
void* allocateHighMemory(std::size_t bytes);
void freeHighMemory(void* block);

template <class T>
class HighPlaced {
public:
    HighPlaced() : object_(new (allocateHighMemory(sizeof(T))) T) {}
    ~HighPlaced()
    {
        object_->~T();
        freeHighMemory(object_);
    }
    HighPlaced(const HighPlaced&) = delete;
    HighPlaced& operator=(const HighPlaced&) = delete;

    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }

private:
    T* object_;
};
