#include "remote_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>
#include <vector>

#include "byte_buffer.h"
#include "calling_identity.h"
#include "errno_status.h"
#include "parcel.h"

namespace binder_host {

namespace {

// The live view of each owner. Entries are borrowed: a view removes its own entry when it
// is released or killed. Never destroyed, since views can be released during static
// destruction.
class ViewRegistry {
public:
    Mutex mutex;
    std::unordered_map<LocalBinder*, RemoteView*> views GUARDED_BY(mutex);
};

ViewRegistry& viewRegistry() {
    static ViewRegistry* const registry = new ViewRegistry;
    return *registry;
}

// The bytes of the message in flight on this thread. Reused, so that a transaction does
// not allocate its wire buffer; free again once each decode is done, which is before the
// owner's callback runs (so nested transactions may use it too).
ByteBuffer& wireBuffer() {
    thread_local ByteBuffer buffer;
    return buffer;
}

// A buffer grown past this by one large message is given back rather than kept for the
// thread's lifetime.
constexpr size_t kMaxRetainedWireBuffer = size_t{1} << 20;

binder_status_t cross(const AParcel& from, AParcel* to) {
    ViewCodec codec;
    ByteBuffer& bytes = wireBuffer();
    binder_status_t status = encodeParcel(from, codec, &bytes);
    if (status == STATUS_OK) status = decodeParcel(bytes.data(), bytes.size(), codec, to);
    if (bytes.capacity() > kMaxRetainedWireBuffer) bytes.reset();
    return status;
}

}  // namespace

RemoteView::RemoteView(LocalBinder* owner) : owner_(owner) { owner_->incStrong(); }

AIBinder* RemoteView::viewOf(LocalBinder* owner) {
    ViewRegistry& registry = viewRegistry();
    MutexLock lock(registry.mutex);
    RemoteView*& slot = registry.views[owner];
    // A view on its way out (strong count already zero) cannot be revived; it is replaced
    // and its release leaves the new entry alone.
    if (slot != nullptr && slot->tryIncStrong()) return slot;
    slot = new RemoteView(owner);
    return slot;
}

void RemoteView::forget() {
    ViewRegistry& registry = viewRegistry();
    MutexLock lock(registry.mutex);
    auto it = registry.views.find(owner_);
    if (it != registry.views.end() && it->second == this) registry.views.erase(it);
}

void RemoteView::kill() {
    forget();
    markDead();
}

void RemoteView::onReleased() {
    forget();
    // The release notice: may run the owner's onDestroy, so no lock is held.
    owner_->decStrong();
}

AIBinder* makeRemote(AIBinder* local) {
    LocalBinder* owner = local != nullptr ? local->asLocal() : nullptr;
    return owner != nullptr ? RemoteView::viewOf(owner) : nullptr;
}

void killRemote(AIBinder* remote) {
    RemoteBinder* binder = remote != nullptr ? remote->asRemote() : nullptr;
    if (binder == nullptr) return;
    if (auto* view = dynamic_cast<RemoteView*>(binder)) {
        view->kill();
    } else {
        binder->markDead();
    }
}

binder_status_t RemoteView::transactRemote(transaction_code_t code, const AParcel& request,
                                           AParcel* reply, binder_flags_t flags) {
    AParcel ownerRequest;
    binder_status_t status = cross(request, &ownerRequest);
    if (status != STATUS_OK) return status;
    AParcel ownerReply;
    {
        // The caller is this process.
        ScopedCallingIdentity identity({::getuid(), ::getpid()});
        status = owner_->dispatch(code, ownerRequest, &ownerReply, flags);
    }
    // An owner that died during the call sends no reply.
    if (!isAlive()) return STATUS_DEAD_OBJECT;
    // A one-way call ends once delivered: its outcome never comes back.
    if ((flags & FLAG_ONEWAY) != 0) return STATUS_OK;
    if (status != STATUS_OK) return status;
    return cross(ownerReply, reply);
}

binder_status_t ViewCodec::encodeBinder(AIBinder* binder, WireObject* object) {
    if (LocalBinder* local = binder->asLocal()) {
        object->kind = kCrossingLocal;
        object->value = reinterpret_cast<uintptr_t>(local);
    } else if (auto* view = dynamic_cast<RemoteView*>(binder->asRemote())) {
        object->kind = kComingHome;
        object->value = reinterpret_cast<uintptr_t>(view->owner());
    } else {
        object->kind = kPassThrough;
        object->value = reinterpret_cast<uintptr_t>(binder);
    }
    return STATUS_OK;
}

binder_status_t ViewCodec::decodeBinder(const WireObject& object, AIBinder** binder) {
    switch (object.kind) {
        case kCrossingLocal:
            *binder = RemoteView::viewOf(reinterpret_cast<LocalBinder*>(object.value));
            return STATUS_OK;
        case kComingHome:
        case kPassThrough: {
            AIBinder* same = reinterpret_cast<AIBinder*>(object.value);
            same->incStrong();
            *binder = same;
            return STATUS_OK;
        }
        default:
            return STATUS_BAD_VALUE;
    }
}

binder_status_t ViewCodec::encodeFd(int fd, WireObject* object) {
    object->kind = 0;
    object->value = static_cast<uint64_t>(fd);
    return STATUS_OK;
}

binder_status_t ViewCodec::decodeFd(const WireObject& object, int* fd) {
    const int copy = ::fcntl(static_cast<int>(object.value), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return statusFromErrno(errno);
    *fd = copy;
    return STATUS_OK;
}

}  // namespace binder_host
