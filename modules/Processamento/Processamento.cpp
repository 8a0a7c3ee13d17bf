// Entry points of the processing module: argument checks, cone data and
// calibration of the installation, then the processing of PrProcess.
#include "Processamento.h"

#include "PrProcess.h"
#include "kestrax_plausibility.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

using namespace kx::proc;

// What Confiabilidade and KxProcessingMessage report: the last call's.
struct LastCall {
    // Every entry point that reports a result locks this mutex before it touches reliability or
    // message, so calls from different threads never see a half-written pair.
    std::mutex mutex;
    int reliability = 0;
    std::string message;
};

// A function-local static is built on first use, and C++ makes that first construction
// thread-safe, so no entry point depends on static initialisation order.
LastCall& Last()
{
    static LastCall last;
    return last;
}

// Stores the outcome for Confiabilidade and KxProcessingMessage and returns result unchanged, so
// callers can write return Finish(...). The reliability is rounded to the nearest whole number:
// 87.5 becomes 88. On KX_PROC_OK the message is emptied, and any text passed in is dropped.
int Finish(int result, double reliability, const std::string& message)
{
    LastCall& last = Last();
    std::lock_guard<std::mutex> lock(last.mutex);
    last.reliability = static_cast<int>(std::lround(reliability));
    last.message = result == KX_PROC_OK ? std::string() : message;
    return result;
}

// ProcessaEsfera reports its reason but leaves Confiabilidade to the last exam.
int FinishSphere(int result, const std::string& message)
{
    // Only the message changes; reliability keeps the value of the last ProcessaImagem call.
    LastCall& last = Last();
    std::lock_guard<std::mutex> lock(last.mutex);
    last.message = result == KX_PROC_OK ? std::string() : message;
    return result;
}

// dladdr on one of this module's own functions gives the path of the shared object that holds it.
// The folder is everything before the last slash: "/opt/kx/Processamento.so" gives "/opt/kx". A
// bare name, or a failed dladdr, falls back to ".", the current directory.
std::string ModuleFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) != 0 && info.dli_fname != nullptr) {
        const std::string path = info.dli_fname;
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    }
    return ".";
}

// The installation's cone-data module sits beside this one. It is opened once
// and kept until this module is unloaded.
class ConeModule {
public:
    // Runs when static objects are destroyed at unload, and closes the cone-data module only if it
    // was opened.
    ~ConeModule()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }

    // The mutex serialises both the lazy opening and each call into the cone-data module. entry_
    // stays null after a failed Open, so the next call tries to open it again. A feature is
    // refused if its axial or radial position is zero, negative, NaN or infinite; the axial sign
    // is dropped first.
    bool Load(const char* type, double z0, Cone& cone, std::string& error)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (entry_ == nullptr && !Open(error))
            return false;
        kx_cone_data raw{};
        // The cone-data entry reports success only with a return value of 1; any other value is
        // read as "no such cone".
        if (entry_(&raw, type, z0) != 1) {
            error = std::string("the cone-data module has no cone \"") + type + "\" for Z0 = " + std::to_string(z0) + " mm";
            return false;
        }
        // Only the first kFeatures entries are copied, so a module that describes more is accepted
        // and the extra entries are ignored.
        if (raw.count < kFeatures) {
            error = "the cone-data module describes " + std::to_string(raw.count) + " ring features, 32 are needed";
            return false;
        }
        for (int k = 0; k < kFeatures; ++k) {
            cone.A[k] = std::fabs(raw.PosAxial[k]);
            cone.B[k] = raw.PosRadial[k];
            if (!std::isfinite(cone.A[k]) || !std::isfinite(cone.B[k]) || cone.A[k] <= 0.0 || cone.B[k] <= 0.0) {
                error = "the cone-data module gives an unusable position for feature " + std::to_string(k + 1);
                return false;
            }
        }
        return true;
    }

private:
    bool Open(std::string& error)
    {
        const std::string path = ModuleFolder() + "/InfoCone.so";
        // RTLD_NOW resolves every symbol at load time, so an incomplete module fails here rather
        // than at a later call. RTLD_LOCAL keeps its symbols out of the global namespace.
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* why = dlerror();
            error = "cannot load the cone-data module " + path + (why ? std::string(": ") + why : std::string());
            return false;
        }
        const auto abi = reinterpret_cast<kx_KxModuleAbiVersion_fn>(dlsym(handle_, "KxModuleAbiVersion"));
        const auto entry = reinterpret_cast<kx_CarregaDadosCone_fn>(dlsym(handle_, "CarregaDadosCone"));
        // The ABI version is checked before entry_ is stored. On a mismatch the handle is closed
        // and reset, which leaves the object in its "not opened" state.
        if (abi == nullptr || abi() != KX_MODULE_ABI_VERSION || entry == nullptr) {
            error = path + " is not a cone-data module of this program";
            dlclose(handle_);
            handle_ = nullptr;
            return false;
        }
        entry_ = entry;
        return true;
    }

    // Guards handle_ and entry_; entry_ is non-null only after Open has fully succeeded.
    std::mutex mutex_;
    void* handle_ = nullptr;
    kx_CarregaDadosCone_fn entry_ = nullptr;
};

// One ConeModule serves the whole process, so the library is opened at most once while it loads
// correctly.
ConeModule& Cones()
{
    static ConeModule cones;
    return cones;
}

// Largest Coef.txt taken: 2 lines of a few digits per ring.
constexpr off_t kCalibrationMaxBytes = 64 * 1024;

// Reads a regular file of at most maxBytes: opened without following a link
// put in its place and without blocking (a FIFO cannot hang the module),
// type and size checked on the descriptor (a device reports size 0 through
// stat). False with absent set when there is no such file; false with error
// set when it cannot be used.
bool ReadRegularFile(const std::string& path, off_t maxBytes, std::string& text, bool& absent, std::string& error)
{
    absent = false;
    // O_CLOEXEC keeps the descriptor out of programs the host starts with exec. O_NOCTTY prevents
    // a terminal device from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Only ENOENT counts as "no file". Any other error, such as EACCES, or ELOOP from
        // O_NOFOLLOW on a symbolic link, is reported as an error.
        if (errno == ENOENT) {
            absent = true;
            return false;
        }
        error = errno == ELOOP ? path + " is a symbolic link, not a regular file" : path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // fstat works on the opened descriptor, so the file checked is the file that is then read.
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        error = path + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        ok = false;
    } else if (st.st_size > maxBytes) {
        error = path + " is not a calibration file (too large)";
        ok = false;
    }
    // text is emptied even when a check has already failed, so a caller never sees stale content.
    text.clear();
    char buffer[8192];
    // Reads until end of file, and retries reads interrupted by a signal (EINTR).
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (off_t(text.size()) + n > maxBytes) {
            error = path + " is not a calibration file (too large)";
            ok = false;
        } else {
            text.append(buffer, size_t(n));
        }
    }
    ::close(fd);
    return ok;
}

// Coef.txt of the calibration folder; none there means no correction.
bool LoadCalibration(const kx_paths_qx* paths, Calibration& calibration, std::string& error)
{
    // Resetting first means that every path returning true without a file leaves the default,
    // uncorrected calibration.
    calibration = Calibration{};
    if (paths == nullptr || paths->Calibracao == nullptr || paths->Calibracao[0] == '\0')
        return true;
    std::string path = paths->Calibracao;
    // path is non-empty here because of the check above. "/cal" becomes "/cal/Coef.txt", and
    // "/cal/" becomes "/cal/Coef.txt" as well.
    if (path.back() != '/')
        path += '/';
    path += "Coef.txt";
    std::string text;
    bool absent = false;
    // A missing file returns true, meaning no correction; an unreadable or unusable file returns
    // false with error set.
    if (!ReadRegularFile(path, kCalibrationMaxBytes, text, absent, error))
        return absent;
    if (!ParseCalibration(text, calibration, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// infos must be non-null; both callers check it. A QtdAneis outside 1..kFeatures, such as 0 or 40,
// falls back to kFeatures. A null TipoCone is passed to the cone module as an empty type.
int PrepareInstrument(const kx_infos_qx* infos, Instrument& instrument, std::string& error)
{
    instrument.mmPerPixel = infos->FatorCorrecao;
    if (!kx_plausible_mm_per_pixel(instrument.mmPerPixel)) {
        error = MmPerPixelRefusal(instrument.mmPerPixel);
        return KX_PROC_BAD_SETTINGS;
    }
    instrument.features = (infos->QtdAneis >= 1 && infos->QtdAneis <= kFeatures) ? infos->QtdAneis : kFeatures;
    const char* type = infos->TipoCone != nullptr ? infos->TipoCone : "";
    if (!Cones().Load(type, infos->Z0, instrument.cone, error))
        return KX_PROC_NO_CONE_DATA;
    return KX_PROC_OK;
}

bool Decode(const kx_bytes* picture, GreyImage& image, std::string& error)
{
    // A null descriptor, a null buffer or a size of zero or less is refused before the BMP decoder
    // is called.
    if (picture == nullptr || picture->data == nullptr || picture->size <= 0) {
        error = "no picture was given";
        return false;
    }
    return DecodeBmp(picture->data, static_cast<size_t>(picture->size), image, error);
}

// The radius text of the calibration tab: "7.73" (a comma is taken too).
bool ParseRadius(const char* text, double& radius)
{
    // " 7,73\n" is trimmed to "7,73" and the comma becomes a dot, giving 7.73. from_chars has to
    // consume the whole text, so "7.73mm" is refused. The value must also pass the
    // curvature-radius plausibility check.
    if (text == nullptr)
        return false;
    std::string item(text);
    const size_t first = item.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return false;
    item = item.substr(first, item.find_last_not_of(" \t\r\n") - first + 1);
    for (char& c : item) {
        if (c == ',')
            c = '.';
    }
    const auto parsed = std::from_chars(item.data(), item.data() + item.size(), radius);
    return parsed.ec == std::errc() && parsed.ptr == item.data() + item.size() && kx_plausible_curvature_radius(radius);
}

// The exam files' reader refuses values outside the plausibility rules, so
// the module never hands one over: a meridian ends before its first point
// whose curvature or ring radius lies outside them (an extrapolated apex
// outside takes the whole meridian), and a pupil box off the picture means
// no pupil. The reliability loses the points cut. False when fewer than half
// the meridians keep four points, as ProcessExam asks.
bool KeepPlausible(Exam& exam)
{
    // A zero value means "no point", so it ends a meridian just like an implausible value does.
    const auto usable = [](double curvature, double radius) {
        return curvature != 0.0 && radius != 0.0 && kx_plausible_curvature(curvature) && kx_plausible_ring_radius(radius);
    };
    double before = 0.0, after = 0.0;
    int withFour = 0;
    for (int m = 0; m < KX_MERIDIANS; ++m) {
        const int n = exam.count[m];
        // Index 0 holds the apex value and indices 1..n hold the ring points; keep ends as the
        // number of ring points kept. For example, with n = 10 and point 4 implausible, keep stops
        // at 3, indices 4 onward are zeroed and count becomes 3. An implausible apex gives keep =
        // -1, which zeroes everything from index 0 and sets count to 0.
        int keep = kx_plausible_curvature(exam.power[m][0]) ? 0 : -1;
        if (keep == 0) {
            while (keep < n && usable(exam.power[m][keep + 1], exam.radius[m][keep + 1]))
                ++keep;
        }
        before += n;
        if (keep < n) {
            const int from = keep < 0 ? 0 : keep + 1;
            for (int j = from; j < KX_RING_POSITIONS; ++j) {
                exam.power[m][j] = 0.0;
                exam.radius[m][j] = 0.0;
            }
            exam.count[m] = keep < 0 ? 0 : keep;
        }
        after += exam.count[m];
        if (exam.count[m] >= 4)
            ++withFour;
    }
    // The reliability is scaled by the share of points kept and rounded to one decimal: 90 × 3000
    // / 3200 = 84.375, which gives 84.4. Because before > after, before is never zero here.
    if (before > after)
        exam.reliability = std::round(exam.reliability * after / before * 10.0) / 10.0;
    // If any one of the four pupil values lies off the picture, all four are cleared.
    bool pupilOnPicture = true;
    for (const int p : exam.pupil)
        pupilOnPicture = pupilOnPicture && kx_plausible_picture_position(p);
    if (!pupilOnPicture)
        exam.pupil = {0, 0, 0, 0};
    return withFour >= KX_MERIDIANS / 2;
}

void Write(kx_stream* out, const std::string& text)
{
    if (out != nullptr && out->write != nullptr)
        out->write(out->context, text.data(), static_cast<int64_t>(text.size()));
}

} // namespace

extern "C" {

// The host compares this value with its own ABI version, in the same way that Open checks
// InfoCone.so.
KX_MODULE_EXPORT uint32_t KxModuleAbiVersion(void)
{
    return KX_MODULE_ABI_VERSION;
}

KX_MODULE_EXPORT void ModuleVersion(uint16_t version[4])
{
    if (version == nullptr)
        return;
    version[0] = 1;
    version[1] = 0;
    version[2] = 0;
    version[3] = 0;
}

KX_MODULE_EXPORT void Info(kx_stream* out)
{
    Write(out, "Processamento KESTRAX\r\n1\r\n0\r\n");
}

KX_MODULE_EXPORT int32_t ProcessaImagem(void* /*window*/, const kx_bytes* central, double* examValue1,
                                        double* examValue2, kx_ring_matrix* ringRadius,
                                        kx_ring_counts* ringCounts, kx_ring_matrix* curvature, kx_pupil* pupil,
                                        double* reliability, const kx_infos_qx* infos,
                                        const kx_paths_qx* paths, uint8_t /*automatic*/)
{
    // paths may be null, which means no calibration, and a null central picture is reported by
    // Decode. Every other pointer is required.
    if (examValue1 == nullptr || examValue2 == nullptr || ringRadius == nullptr || ringCounts == nullptr ||
        curvature == nullptr || pupil == nullptr || reliability == nullptr || infos == nullptr)
        return Finish(KX_PROC_BAD_SETTINGS, 0.0, "a ring data argument or the settings record is missing");
    *examValue1 = 0.0;
    *examValue2 = 0.0;
    // The outputs are cleared before any work starts, so every early return leaves zeros.
    std::memset(ringRadius, 0, sizeof *ringRadius);
    std::memset(ringCounts, 0, sizeof *ringCounts);
    std::memset(curvature, 0, sizeof *curvature);
    std::memset(pupil, 0, sizeof *pupil);
    *reliability = 0.0;
    std::string error;
    // No exception may leave through the C interface; all of them are caught below and reported as
    // KX_PROC_BAD_PICTURE.
    try {
        GreyImage image;
        if (!Decode(central, image, error))
            return Finish(KX_PROC_BAD_PICTURE, 0.0, error);
        Instrument instrument;
        if (const int r = PrepareInstrument(infos, instrument, error); r != KX_PROC_OK)
            return Finish(r, 0.0, error);
        // Coef.txt is read again on every call, after the cone data, so a changed calibration file
        // applies to the next exam.
        if (!LoadCalibration(paths, instrument.calibration, error))
            return Finish(KX_PROC_BAD_CALIBRATION, 0.0, error);
        Exam exam;
        const int result = ProcessExam(image, instrument, exam, error);
        if (result != KX_PROC_OK)
            return Finish(result, 0.0, error);
        // Points cut here also lower exam.reliability before it is copied out.
        if (!KeepPlausible(exam))
            return Finish(KX_PROC_NO_RINGS, 0.0,
                          "fewer than half of the meridians keep four ring points with a plausible curvature (" +
                              std::to_string(int(KX_CURVATURE_MIN_D)) + ".." + std::to_string(int(KX_CURVATURE_MAX_D)) +
                              " D)");
        for (int m = 0; m < KX_MERIDIANS; ++m) {
            for (int j = 0; j < KX_RING_POSITIONS; ++j) {
                (*ringRadius)[m][j] = exam.radius[m][j];
                (*curvature)[m][j] = exam.power[m][j];
            }
            (*ringCounts)[m] = exam.count[m];
        }
        for (int i = 0; i < 4; ++i)
            (*pupil)[i] = exam.pupil[i];
        *examValue1 = exam.centreX;
        *examValue2 = exam.centreY;
        *reliability = exam.reliability;
        // The rounded reliability is recorded for Confiabilidade and the message is emptied.
        return Finish(KX_PROC_OK, exam.reliability, {});
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    } catch (const std::exception& e) {
        error = e.what();
    }
    // After an exception, the ring outputs are cleared again so the failure returns no ring data.
    std::memset(ringRadius, 0, sizeof *ringRadius);
    std::memset(ringCounts, 0, sizeof *ringCounts);
    std::memset(curvature, 0, sizeof *curvature);
    return Finish(KX_PROC_BAD_PICTURE, 0.0, error);
}

// Returns the reliability of the last ProcessaImagem call, rounded; it is 0 after that call
// failed. ProcessaEsfera calls leave it unchanged.
KX_MODULE_EXPORT int32_t Confiabilidade(void)
{
    LastCall& last = Last();
    std::lock_guard<std::mutex> lock(last.mutex);
    return last.reliability;
}

// The nominal radius is checked before the picture is decoded. The sphere path loads cone data but
// no Coef.txt calibration.
KX_MODULE_EXPORT int32_t ProcessaEsfera(void* /*window*/, const kx_bytes* sphere, const char* nominalRadius,
                                        kx_stream* out, const kx_infos_qx* infos)
{
    if (out == nullptr || out->write == nullptr || infos == nullptr)
        return FinishSphere(KX_PROC_BAD_SETTINGS, "the output stream or the settings record is missing");
    std::string error;
    try {
        double nominal = 0.0;
        if (!ParseRadius(nominalRadius, nominal))
            return FinishSphere(KX_PROC_BAD_NOMINAL_RADIUS,
                          std::string("\"") + (nominalRadius ? nominalRadius : "") + "\" is not a sphere radius in mm");
        GreyImage image;
        if (!Decode(sphere, image, error))
            return FinishSphere(KX_PROC_BAD_PICTURE, error);
        Instrument instrument;
        if (const int r = PrepareInstrument(infos, instrument, error); r != KX_PROC_OK)
            return FinishSphere(r, error);
        std::vector<double> radii;
        const int result = MeasureSphere(image, instrument, radii, error);
        if (result != KX_PROC_OK)
            return FinishSphere(result, error);
        const std::string text = SphereResultText(nominal, radii);
        // A write that reports fewer bytes than were given counts as a refusal, and so does a
        // negative return.
        if (out->write(out->context, text.data(), static_cast<int64_t>(text.size())) != static_cast<int64_t>(text.size()))
            return FinishSphere(KX_PROC_BAD_SETTINGS, "the output stream refused the result");
        return FinishSphere(KX_PROC_OK, {});
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    } catch (const std::exception& e) {
        error = e.what();
    }
    return FinishSphere(KX_PROC_BAD_PICTURE, error);
}

// The message is empty after a successful call.
KX_MODULE_EXPORT const char* KxProcessingMessage(void)
{
    // The text stays valid until the next call of an entry point.
    LastCall& last = Last();
    std::lock_guard<std::mutex> lock(last.mutex);
    return last.message.c_str();
}

} // extern "C"
