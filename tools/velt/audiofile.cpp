#include "audiofile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace velt {

namespace {

struct Named {
    const char* name;
    int subtype;
};
constexpr Named kSampleFormats[] = {{"pcm16", SF_FORMAT_PCM_16},
                                    {"pcm24", SF_FORMAT_PCM_24},
                                    {"pcm32", SF_FORMAT_PCM_32},
                                    {"float", SF_FORMAT_FLOAT},
                                    {"double", SF_FORMAT_DOUBLE}};

bool isLossy(int subtype) {
    return subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS || subtype == SF_FORMAT_MPEG_LAYER_III ||
           subtype == SF_FORMAT_MPEG_LAYER_II || subtype == SF_FORMAT_MPEG_LAYER_I;
}

// Bits of an ALAC subtype, else 0. libsndfile's ALAC encoder does not give
// back the samples it is handed (beyond 16 bits not even close), so velt
// decodes ALAC but writes PCM of the same depth instead.
int alacBits(int subtype) {
    switch (subtype) {
        case SF_FORMAT_ALAC_16: return 16;
        case SF_FORMAT_ALAC_20: return 20;
        case SF_FORMAT_ALAC_24: return 24;
        case SF_FORMAT_ALAC_32: return 32;
        default: return 0;
    }
}

// The 32-bit RIFF and FORM sizes count the header chunks as well.
constexpr uint64_t kWavAiffLimit = 0xFFFFFFFFull - 4096;

// Bytes of audio a frame takes in a WAV or AIFF `format`; 0 for other containers.
uint64_t wavAiffFrameBytes(int format, int channels) {
    const int major = format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_AIFF) return 0;
    const int sub = format & SF_FORMAT_SUBMASK;
    // A-law and µ-law take 8 bits, ADPCM and GSM fewer: 8 is a bound on the safe side.
    const int bits = pcmBits(sub) > 0 ? pcmBits(sub) : sub == SF_FORMAT_FLOAT ? 32 : sub == SF_FORMAT_DOUBLE ? 64 : 8;
    return static_cast<uint64_t>(channels) * static_cast<uint64_t>(bits) / 8;
}

// `what`: "would hold 4.10 GiB of audio, more than", "would outgrow".
Failure tooBig(const fs::path& out, int format, const std::string& what, const std::string& limit = "the 4 GiB") {
    return Failure(quote(out) + " " + what + " " + limit + " a " +
                   ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ? ".wav" : ".aiff") +
                   " file can hold; write it as .rf64, .w64 or .caf (or .flac, for PCM up to 24 bits)");
}

bool valid(int format, int channels, int rate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    return sf_format_check(&info) != 0;
}

}  // namespace

int sampleFormatByName(const std::string& name) {
    for (const Named& n : kSampleFormats)
        if (lower(name) == n.name) return n.subtype;
    throw Failure("unknown sample format " + quote(name) + "; use pcm16, pcm24, pcm32, float or double");
}

std::string sampleFormatName(int subtype) {
    switch (subtype & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
            return "signed 8-bit PCM";
        case SF_FORMAT_PCM_U8:
            return "unsigned 8-bit PCM";
        case SF_FORMAT_PCM_16:
            return "16-bit PCM";
        case SF_FORMAT_PCM_24:
            return "24-bit PCM";
        case SF_FORMAT_PCM_32:
            return "32-bit PCM";
        case SF_FORMAT_FLOAT:
            return "32-bit float";
        case SF_FORMAT_DOUBLE:
            return "64-bit float";
        case SF_FORMAT_VORBIS:
            return "Vorbis";
        case SF_FORMAT_OPUS:
            return "Opus";
        case SF_FORMAT_ALAC_16:
        case SF_FORMAT_ALAC_20:
        case SF_FORMAT_ALAC_24:
        case SF_FORMAT_ALAC_32:
            return std::to_string(alacBits(subtype & SF_FORMAT_SUBMASK)) + "-bit ALAC";
        default:
            return "encoded";
    }
}

int containerOf(const fs::path& file) {
    const std::string ext = lower(file.extension().string());
    if (ext == ".wav") return SF_FORMAT_WAV;
    if (ext == ".aif" || ext == ".aiff" || ext == ".aifc") return SF_FORMAT_AIFF;
    if (ext == ".flac") return SF_FORMAT_FLAC;
    if (ext == ".ogg" || ext == ".oga") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    if (ext == ".opus") return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    if (ext == ".rf64") return SF_FORMAT_RF64;
    if (ext == ".w64") return SF_FORMAT_W64;
    if (ext == ".caf") return SF_FORMAT_CAF;
    throw Failure("unsupported output format " + quote(file) + ": use .wav, .aiff, .flac, .ogg, .rf64, .w64 or .caf");
}

bool isAudioFile(const fs::path& file) {
    try {
        containerOf(file);
        return true;
    } catch (const Failure&) {
        return false;
    }
}

int chooseOutputFormat(const fs::path& out, int inputFormat, int requestedSubtype, int channels, int rate,
                       std::string& note) {
    const int container = containerOf(out);
    const int major = container & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_OGG) {
        if (requestedSubtype != 0)
            throw Failure("Ogg files are encoded (" + sampleFormatName(container) + "); --format does not apply");
        // libsndfile takes Vorbis at any rate, but its encoder set-up fails above 200 kHz.
        constexpr int kVorbisMaxRate = 200000;
        constexpr int kFlacMaxRate = 655350;  // what FLAC's header can say
        if (!valid(container, channels, rate) ||
            ((container & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS && rate > kVorbisMaxRate))
            throw Failure(sampleFormatName(container) + " cannot be written at " + std::to_string(rate) + " Hz; write " +
                          (rate <= kFlacMaxRate ? ".flac or .wav" : ".wav"));
        if ((container & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS && rate == kOpusPaddedRate)
            note = "the Opus file ends in " + std::to_string(kOpusTailFrames) +
                   " frames (6.5 ms) of silence, without which libsndfile's encoder cuts the last 6.5 ms of the audio "
                   "short";
        return container;
    }
    const int in = inputFormat & SF_FORMAT_SUBMASK;
    if (requestedSubtype != 0) {
        if (!valid(major | requestedSubtype, channels, rate))
            throw Failure(out.extension().string() + " files cannot hold " + sampleFormatName(requestedSubtype) +
                          " samples");
        return major | requestedSubtype;
    }
    if (!isLossy(in) && alacBits(in) == 0 && valid(major | in, channels, rate)) return major | in;
    // The nearest the container can hold.
    int subtype = SF_FORMAT_FLOAT;
    const int alac = alacBits(in);
    const int alacPcm = alac == 16 ? SF_FORMAT_PCM_16 : alac == 32 ? SF_FORMAT_PCM_32 : SF_FORMAT_PCM_24;
    if (alac > 0 && valid(major | alacPcm, channels, rate)) subtype = alacPcm;
    else if (in == SF_FORMAT_PCM_S8 && valid(major | SF_FORMAT_PCM_U8, channels, rate)) subtype = SF_FORMAT_PCM_U8;
    else if (in == SF_FORMAT_PCM_U8 && valid(major | SF_FORMAT_PCM_S8, channels, rate)) subtype = SF_FORMAT_PCM_S8;
    else if (!valid(major | SF_FORMAT_FLOAT, channels, rate)) subtype = SF_FORMAT_PCM_24;
    if (!valid(major | subtype, channels, rate))
        throw Failure("cannot write " + quote(out) + " with " + std::to_string(channels) + " channels at " +
                      std::to_string(rate) + " Hz");
    note = (alac > 0 ? std::string("velt does not write ALAC")
                     : out.extension().string() + " cannot hold " + sampleFormatName(in) + " samples") +
           "; writing " + sampleFormatName(subtype);
    return major | subtype;
}

int pcmBits(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        default: return 0;
    }
}

void checkFits(const fs::path& out, int format, int channels, sf_count_t frames) {
    const uint64_t frameBytes = wavAiffFrameBytes(format, channels);
    // An input of unknown length (a streamed FLAC, a cut Ogg) is checked as it is written.
    if (frameBytes == 0 || frames == SF_COUNT_MAX) return;
    const uint64_t bytes = static_cast<uint64_t>(std::max<sf_count_t>(frames, 0)) * frameBytes;
    if (bytes <= kWavAiffLimit) return;
    // In bytes where two decimals of GiB would round to the limit itself.
    char size[48];
    const double gib = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    const bool inGib = gib >= 4.005;
    if (inGib)
        std::snprintf(size, sizeof size, "%.2f GiB", gib);
    else
        std::snprintf(size, sizeof size, "%llu bytes", static_cast<unsigned long long>(bytes));
    throw tooBig(out, format, std::string("would hold ") + size + " of audio, more than",
                 inGib ? "the 4 GiB"
                       : "the " + std::to_string(kWavAiffLimit) + " bytes of audio (4 GiB less room for the header)");
}

SoundFile SoundFile::openRead(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) throw Failure("input " + quote(file) + " does not exist");
    if (fs::is_directory(file, ec)) throw Failure("input " + quote(file) + " is a folder");
    SoundFile f;
    f.name_ = file;
    f.in_ = std::make_unique<Descriptor>();
    f.in_->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.in_->fd < 0) throw Failure("cannot read input " + quote(file) + ": " + std::strerror(errno));
    // libsndfile gets a copy of its own, which it closes, also when it
    // refuses the file (it closes the descriptor then whatever it was told;
    // closing ours too would close a number another thread may own by then).
    const int copy = ::fcntl(f.in_->fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw Failure("cannot read input " + quote(file) + ": " + std::strerror(errno));
    f.file_.reset(sf_open_fd(copy, SFM_READ, &f.info_, SF_TRUE));
    if (!f.file_) {
        std::string why = sf_strerror(nullptr);
        throw Failure("cannot read input " + quote(file) + ": " + why +
                      " (velt reads WAV, AIFF, FLAC and Ogg files)");
    }
    // From a pipe the header's length is often a placeholder (0xFFFFFFFF bytes
    // from a streaming writer): the stream is read to its end instead.
    if (!f.info_.seekable) {
        f.info_.frames = SF_COUNT_MAX;
        // A WAV or AIFF stream ends where its 32-bit sizes say; near their
        // largest, read() looks for more.
        if (const uint64_t frameBytes = wavAiffFrameBytes(f.info_.format, f.info_.channels))
            f.maxFrames_ = static_cast<sf_count_t>(kWavAiffLimit / frameBytes);
    }
    return f;
}

SoundFile SoundFile::openWrite(int fd, const fs::path& shownAs, int format, int channels, int rate) {
    SoundFile f;
    f.name_ = shownAs;
    f.info_.format = format;
    f.info_.channels = channels;
    f.info_.samplerate = rate;
    f.out_ = std::make_unique<Output>();
    f.out_->fd = fd;
    // libsndfile's virtual file on the descriptor; writes keep their first failure.
    static SF_VIRTUAL_IO io = {
        [](void* u) -> sf_count_t {
            struct stat st {};
            return ::fstat(static_cast<Output*>(u)->fd, &st) == 0 ? st.st_size : -1;
        },
        [](sf_count_t offset, int whence, void* u) -> sf_count_t {
            return ::lseek(static_cast<Output*>(u)->fd, offset, whence);
        },
        [](void* ptr, sf_count_t count, void* u) -> sf_count_t {
            const ssize_t n = ::read(static_cast<Output*>(u)->fd, ptr, static_cast<size_t>(count));
            return n < 0 ? 0 : n;
        },
        [](const void* ptr, sf_count_t count, void* u) -> sf_count_t {
            auto* out = static_cast<Output*>(u);
            const char* p = static_cast<const char*>(ptr);
            sf_count_t done = 0;
            while (done < count) {
                const ssize_t n = ::write(out->fd, p + done, static_cast<size_t>(count - done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    if (out->error == 0) out->error = n < 0 ? errno : EIO;
                    break;
                }
                done += n;
            }
            return done;
        },
        [](void* u) -> sf_count_t { return ::lseek(static_cast<Output*>(u)->fd, 0, SEEK_CUR); }};
    f.file_.reset(sf_open_virtual(&io, SFM_WRITE, &f.info_, f.out_.get()));
    if (!f.file_) throw Failure("cannot write " + quote(shownAs) + ": " + f.writeError());
    const int sub = format & SF_FORMAT_SUBMASK;
    f.output_ = true;
    f.pcmBits_ = pcmBits(sub);
    if (const uint64_t frameBytes = wavAiffFrameBytes(format, channels))
        f.maxFrames_ = static_cast<sf_count_t>(kWavAiffLimit / frameBytes);
    // Other integer encodings (A-law, ADPCM, ...) take floats with clipping.
    if (f.pcmBits_ == 0 && sub != SF_FORMAT_FLOAT && sub != SF_FORMAT_DOUBLE)
        sf_command(f.file_.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return f;
}

sf_count_t SoundFile::read(float* interleaved, sf_count_t frames) {
    const sf_count_t n = sf_readf_float(file_.get(), interleaved, frames);
    if (n < frames && sf_error(file_.get()) != SF_ERR_NO_ERROR)
        throw Failure("cannot read " + quote(name_) + ": " + sf_strerror(file_.get()));
    read_ += n;
    // A WAV or AIFF stream that ends within 4 KiB of the largest sizes its
    // header can give, with more bytes behind: audio beyond 4 GiB, which
    // those sizes cannot describe (an honest stream ends there).
    char more = 0;
    if (n < frames && maxFrames_ >= 0 && read_ >= maxFrames_ && ::read(in_->fd, &more, 1) == 1)
        throw Failure("input " + quote(name_) + " goes on past the 4 GiB that the sizes of a " +
                      ((info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ? ".wav" : ".aiff") +
                      " stream can give, and what follows cannot be read; write it to a file first (.rf64, .w64 or "
                      ".caf hold any length)");
    return n;
}

void SoundFile::write(const float* interleaved, sf_count_t frames) {
    if (maxFrames_ >= 0 && frames > maxFrames_ - written_) throw tooBig(name_, info_.format, "would outgrow");
    sf_count_t written = 0;
    if (pcmBits_ == 0) {
        written = sf_writef_float(file_.get(), interleaved, frames);
    } else {
        // PCM: each sample rounded to the nearest step of the file's depth (a
        // full scale of 2^(bits-1), as libsndfile reads it back) and clipped,
        // then handed over as 32-bit samples, which libsndfile only shifts.
        // Its own clipping conversion rounds down.
        const double scale = std::ldexp(1.0, pcmBits_ - 1);
        const double step = std::ldexp(1.0, 32 - pcmBits_);
        pcm_.resize(static_cast<size_t>(frames) * static_cast<size_t>(info_.channels));
        for (size_t i = 0; i < pcm_.size(); ++i) {
            double v = std::nearbyint(static_cast<double>(interleaved[i]) * scale);
            if (!(v >= -scale)) v = std::isnan(v) ? 0.0 : -scale;
            if (v > scale - 1.0) v = scale - 1.0;
            pcm_[i] = static_cast<int>(v * step);
        }
        written = sf_writef_int(file_.get(), pcm_.data(), frames);
    }
    if (written != frames || out_->error != 0) throw Failure("cannot write " + quote(name_) + ": " + writeError());
    written_ += written;
}

void SoundFile::close() {
    // libsndfile leaves an empty FLAC output as a file of no bytes and an empty
    // Opus output as a stream no reader takes.
    const int type = info_.format & SF_FORMAT_TYPEMASK, sub = info_.format & SF_FORMAT_SUBMASK;
    if (output_ && written_ == 0 && file_ && (type == SF_FORMAT_FLAC || sub == SF_FORMAT_OPUS))
        throw Failure(quote(name_) + " would hold no audio frames, and " +
                      (type == SF_FORMAT_FLAC ? "a FLAC" : "an Opus") + " file cannot be empty");
    if (output_ && written_ > 0 && file_ && sub == SF_FORMAT_OPUS && info_.samplerate == kOpusPaddedRate) {
        const std::vector<float> silence(static_cast<size_t>(kOpusTailFrames) * static_cast<size_t>(info_.channels));
        if (sf_writef_float(file_.get(), silence.data(), kOpusTailFrames) != kOpusTailFrames)
            throw Failure("cannot write " + quote(name_) + ": " + writeError());
    }
    SNDFILE* f = file_.release();
    if (f && sf_close(f) != 0) throw Failure("cannot finish " + quote(name_));
    if (out_ && out_->error != 0) throw Failure("cannot write " + quote(name_) + ": " + writeError());
}

SoundFile::Descriptor::~Descriptor() {
    if (fd >= 0) ::close(fd);
}

std::string SoundFile::writeError() const {
    if (out_ && out_->error != 0) return std::strerror(out_->error);
    return sf_strerror(file_.get());
}

}  // namespace velt
