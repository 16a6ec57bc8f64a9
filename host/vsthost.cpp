/*
 * Loads a VST 2 plug-in from a shared object and plays the host towards it. Control runs from load
 * through Library::open and instantiate to an Instance, whose calls go out through the function
 * pointers of the effect record. The plug-in calls back into the static callback, which finds its
 * Host through the record's resvd1 field and hands over to answer. What answer records sits behind
 * the Host's mutex, and the accessors at the end return copies of it.
 */
#include "vsthost.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vsthost {

// One per instance, on the heap, so the address stored in resvd1 stays the same when the
// unique_ptr moves. A null owner means the entry point has not returned yet.
struct Instance::Host {
    HostOptions options;
    Instance* owner = nullptr;
    mutable std::mutex mutex;  // guards everything below
    std::optional<VstTimeInfo> time;
    // The plug-in gets a pointer to this copy rather than to `time`, so setTimeInfo does not alter
    // a record it is still reading.
    VstTimeInfo answeredTime{};
    std::vector<Automation> automations;
    std::vector<VstMidiEvent> midiOut;
    int timeRequests = 0;
};

namespace {

// The host of the VSTPluginMain call in progress on this thread: the record
// does not exist yet, so callbacks during creation cannot name it.
thread_local Instance::Host* creating = nullptr;

// The entry point: VSTPluginMain, else `main` as older Linux plug-ins export
// it, taken only from the library itself (not from one it links against).
void* entrySymbol(void* handle) {
    if (void* symbol = ::dlsym(handle, "VSTPluginMain")) return symbol;
    void* symbol = ::dlsym(handle, "main");
    link_map* own = nullptr;
    link_map* holder = nullptr;
    Dl_info info{};
    // dlinfo yields the link map of the opened library and dladdr1 that of the object defining the
    // symbol; `main` counts only when both are the same.
    if (symbol == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 ||
        ::dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0)
        return nullptr;
    return holder == own ? symbol : nullptr;
}

}  // namespace

// Returns null with `error` set on failure. noEntryPoint becomes true only when the file did load
// but exports no usable entry, which lets a caller tell that case from a broken file.
std::shared_ptr<Library> Library::open(const std::string& path, std::string& error, bool* noEntryPoint) {
    if (noEntryPoint != nullptr) *noEntryPoint = false;
    struct stat st {};
    const bool found = ::stat(path.c_str(), &st) == 0;
    if (!found || !S_ISREG(st.st_mode)) {
        error = (found && S_ISDIR(st.st_mode) ? "a folder, not a plug-in file: " : "no such plug-in file: ") + path;
        return nullptr;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        error = "cannot read plug-in file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // A bare file name would make dlopen search the library path instead.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of at some later
    // call; RTLD_LOCAL keeps the plug-in's symbols out of the lookup of libraries loaded
    // afterwards.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = "not a loadable shared object: " + path + (why ? std::string(" (") + why + ")" : std::string());
        return nullptr;
    }
    void* symbol = entrySymbol(handle);
    if (symbol == nullptr) {
        ::dlclose(handle);
        error = "no VSTPluginMain (nor main) in " + path;
        if (noEntryPoint != nullptr) *noEntryPoint = true;
        return nullptr;
    }
    EntryProc entry;
    // Copies the bits because C++ does not guarantee a cast from an object pointer to a function
    // pointer.
    std::memcpy(&entry, &symbol, sizeof entry);
    return std::shared_ptr<Library>(new Library(path, handle, entry));
}

// Runs when the last shared_ptr goes. Each Instance holds one, so the code stays mapped while an
// instance exists.
Library::~Library() { ::dlclose(handle_); }

std::unique_ptr<Instance> Library::instantiate(std::string& error, HostOptions options) {
    auto host = std::make_unique<Instance::Host>();
    host->options = options;
    // Set only around the entry call, so a callback made on this thread before the record exists
    // still finds its options.
    creating = host.get();
    AEffect* effect = entry_(&Instance::callback);
    creating = nullptr;
    if (effect == nullptr) {
        error = "the entry point returned no effect record: " + path_;
        return nullptr;
    }
    if (effect->magic != kEffectMagic) {
        error = "effect record with a wrong magic: " + path_;
        return nullptr;  // not a record we may call into, so it is not closed
    }
    // shared_from_this needs the Library to be owned by a shared_ptr already, as open arranges.
    return std::unique_ptr<Instance>(new Instance(shared_from_this(), std::move(host), effect));
}

std::unique_ptr<Instance> load(const std::string& path, std::string& error, HostOptions options) {
    auto library = Library::open(path, error);
    return library ? library->instantiate(error, options) : nullptr;
}

Instance::Instance(std::shared_ptr<Library> library, std::unique_ptr<Host> host, AEffect* effect)
    : library_(std::move(library)), host_(std::move(host)), effect_(effect) {
    // The owner is set before resvd1 publishes the host, so a callback that finds the host there
    // can go straight to answer.
    host_->owner = this;
    effect_->resvd1 = reinterpret_cast<VstIntPtr>(host_.get());
}

// The body runs before the members are destroyed, so callbacks during effClose still find the
// Host, and the library is still loaded.
Instance::~Instance() { dispatch(effClose); }

VstIntPtr ZEL_VSTCALL Instance::callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                         float opt) {
    // Falls back to `creating` when there is no record or resvd1 is still zero. Outside an entry
    // call that is null, and only the version request gets a non-zero answer.
    Host* host = effect != nullptr && effect->resvd1 != 0 ? reinterpret_cast<Host*>(effect->resvd1) : creating;
    if (host != nullptr && host->owner != nullptr) return host->owner->answer(opcode, index, value, ptr, opt);
    if (opcode == audioMasterVersion) return host != nullptr ? host->options.version : kVstVersion;
    return 0;
}

VstIntPtr Instance::answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    // Runs before the lock is taken, so the hook may call setTimeInfo or the accessors without
    // deadlock. A value it returns replaces the default handling, recording included; nullopt
    // falls through.
    if (onCallback)
        if (std::optional<VstIntPtr> r = onCallback(opcode, index, value, ptr, opt)) return *r;
    std::lock_guard<std::mutex> lock(host_->mutex);
    switch (opcode) {
        case audioMasterVersion:
            return host_->options.version;
        case audioMasterAutomate:
            host_->automations.push_back({index, opt});
            return 0;
        case audioMasterGetTime:
            ++host_->timeRequests;
            if (!host_->time) return 0;
            host_->answeredTime = *host_->time;  // stays put until the next request
            return reinterpret_cast<VstIntPtr>(&host_->answeredTime);
        case audioMasterProcessEvents: {
            const auto* list = static_cast<const VstEvents*>(ptr);
            for (VstInt32 i = 0; list != nullptr && i < list->numEvents; ++i) {
                const VstEvent* e = list->events[i];
                // Only MIDI events are kept, copied by value so they outlast the plug-in's list.
                if (e != nullptr && e->type == kVstMidiType)
                    host_->midiOut.push_back(*reinterpret_cast<const VstMidiEvent*>(e));
            }
            return 1;
        }
        default:
            return 0;
    }
}

VstIntPtr Instance::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void Instance::setParameter(int index, float normalised) { effect_->setParameter(effect_, index, normalised); }

float Instance::getParameter(int index) { return effect_->getParameter(effect_, index); }

void Instance::processRaw(float** inputs, float** outputs, int frames) {
    effect_->processReplacing(effect_, inputs, outputs, frames);
}

void Instance::process(const std::vector<std::vector<float>>& inputs, std::vector<std::vector<float>>& outputs) {
    // The first input channel sets the length, or the first output channel, before resizing, when
    // there are no inputs. Every input channel must hold at least that many frames.
    const size_t frames = !inputs.empty() ? inputs[0].size() : !outputs.empty() ? outputs[0].size() : 0;
    outputs.resize(static_cast<size_t>(numOutputs()));
    for (auto& channel : outputs) channel.resize(frames);
    inPtrs_.clear();
    for (const auto& channel : inputs) inPtrs_.push_back(const_cast<float*>(channel.data()));
    outPtrs_.clear();
    // Taken after the resize, which may move a channel's storage.
    for (auto& channel : outputs) outPtrs_.push_back(channel.data());
    processRaw(inPtrs_.empty() ? nullptr : inPtrs_.data(), outPtrs_.data(), static_cast<int>(frames));
}

void Instance::setSampleRate(float rate) { dispatch(effSetSampleRate, 0, 0, nullptr, rate); }
void Instance::setBlockSize(int size) { dispatch(effSetBlockSize, 0, size); }
void Instance::resume() { dispatch(effMainsChanged, 0, 1); }
void Instance::suspend() { dispatch(effMainsChanged, 0, 0); }

std::string Instance::text(VstInt32 opcode, VstInt32 index) {
    char buffer[256] = {};
    dispatch(opcode, index, 0, buffer);
    // Caps the text at 255 characters should the plug-in fill the whole buffer; if it writes
    // nothing, the zeroed buffer gives an empty string.
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

bool Instance::setParameterText(int index, const std::string& text) {
    return dispatch(effString2Parameter, index, 0, const_cast<char*>(text.c_str())) != 0;
}

// The plug-in keeps ownership of the memory it points to, so the bytes are copied out at once.
std::vector<uint8_t> Instance::getChunk() {
    void* data = nullptr;
    const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
    if (size <= 0 || data == nullptr) return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return {bytes, bytes + size};
}

bool Instance::setChunk(const void* data, size_t size) {
    return dispatch(effSetChunk, 0, static_cast<VstIntPtr>(size), const_cast<void*>(data)) != 0;
}

namespace {
// Passed as the index of effVendorSpecific; the value then picks the request: 1 reads the
// descriptor, 2 sets plain values, 3 reads them.
constexpr VstInt32 kDescriptorSelector = vstFourCC("ZEls");
}

std::string Instance::descriptor() {
    const char* text = nullptr;
    const VstIntPtr length = dispatch(effVendorSpecific, kDescriptorSelector, 1, &text);
    if (length <= 0 || text == nullptr) return {};
    return std::string(text, static_cast<size_t>(length));
}

int Instance::setPlainValues(const std::vector<float>& plain) {
    // Layout is an int32 count followed by the floats: three values make 4 + 12 = 16 bytes.
    std::vector<uint8_t> request(sizeof(int32_t) + plain.size() * sizeof(float));
    const auto count = static_cast<int32_t>(plain.size());
    std::memcpy(request.data(), &count, sizeof count);
    if (!plain.empty()) std::memcpy(request.data() + sizeof count, plain.data(), plain.size() * sizeof(float));
    return static_cast<int>(dispatch(effVendorSpecific, kDescriptorSelector, 2, request.data()));
}

std::vector<float> Instance::plainValues() {
    std::vector<float> values(static_cast<size_t>(numParams()) + 1);  // one spare so a zero-parameter call has room
    // The request carries no capacity, so the buffer is sized from numParams() beforehand; the
    // returned count then trims it, and zero or less gives an empty vector.
    const VstIntPtr n = dispatch(effVendorSpecific, kDescriptorSelector, 3, values.data());
    values.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return values;
}

// With nullopt, the next audioMasterGetTime is answered with a null pointer, though still counted.
void Instance::setTimeInfo(std::optional<VstTimeInfo> info) {
    std::lock_guard<std::mutex> lock(host_->mutex);
    host_->time = info;
}

std::vector<Automation> Instance::automations() const {
    std::lock_guard<std::mutex> lock(host_->mutex);
    return host_->automations;
}

std::vector<VstMidiEvent> Instance::midiOut() const {
    std::lock_guard<std::mutex> lock(host_->mutex);
    return host_->midiOut;
}

int Instance::timeRequests() const {
    std::lock_guard<std::mutex> lock(host_->mutex);
    return host_->timeRequests;
}

// Forgets what was recorded but keeps the time info and the options.
void Instance::clearRecords() {
    std::lock_guard<std::mutex> lock(host_->mutex);
    host_->automations.clear();
    host_->midiOut.clear();
    host_->timeRequests = 0;
}

}  // namespace vsthost
