// Watches a display for the first top-level window of a process to be mapped and then to show
// its artwork, and prints both moments, in seconds after a given start:
//   pellor_paintwatch --pid PID --start-ns NS [--skip WINDOW] [--min-width PIXELS] [--timeout SECONDS]
// prints "window ID", "mapped S" and "painted S". A window counts as painted once a grab of it
// holds more than 16 colours (a window that is still blank shows one flat colour). It polls every
// two milliseconds with plain Xlib calls, so its moments are late by a few milliseconds at most,
// where a grab through ImageMagick takes a good part of a second.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

namespace {

long long NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int IgnoreErrors(Display*, XErrorEvent*)
{
    // A window may go away between the listing and the grab.
    return 0;
}

long WindowPid(Display* display, Window window, Atom pidAtom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1 && format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

// The first viewable top-level window of the process (or of its window manager frame, if any),
// other than the one to skip and at least minWidth wide.
Window FindWindow(Display* display, long pid, Window skip, int minWidth, Atom pidAtom)
{
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        if (children[i] == skip || WindowPid(display, children[i], pidAtom) != pid)
            continue;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            attributes.width >= minWidth)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

bool ShowsArtwork(Display* display, Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return false;
    std::unordered_set<unsigned long> colours;
    // Every fourth pixel of every fourth row is plenty to tell artwork from a flat colour.
    for (int y = 0; y < image->height && colours.size() <= 16; y += 4)
        for (int x = 0; x < image->width && colours.size() <= 16; x += 4)
            colours.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return colours.size() > 16;
}

[[noreturn]] void Usage()
{
    std::fputs("usage: pellor_paintwatch --pid PID --start-ns NS [--skip WINDOW] [--min-width PIXELS] "
               "[--timeout SECONDS]\n",
               stderr);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    long pid = -1;
    long long start = 0;
    Window skip = 0;
    int minWidth = 0;
    double timeout = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--pid")
            pid = std::strtol(value, nullptr, 10);
        else if (option == "--start-ns")
            start = std::strtoll(value, nullptr, 10);
        else if (option == "--skip")
            skip = std::strtoul(value, nullptr, 0);
        else if (option == "--min-width")
            minWidth = std::atoi(value);
        else if (option == "--timeout")
            timeout = std::atof(value);
        else
            Usage();
    }
    if (pid <= 0 || start <= 0 || argc % 2 == 0)
        Usage();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("pellor_paintwatch: cannot open the display\n", stderr);
        return 1;
    }
    XSetErrorHandler(&IgnoreErrors);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const long long deadline = NowNs() + static_cast<long long>(timeout * 1e9);
    const timespec pause{0, 2000000};

    Window window = 0;
    long long mapped = 0, painted = 0;
    while (!painted) {
        if (NowNs() > deadline) {
            std::fprintf(stderr, "pellor_paintwatch: %s within %.0f s\n",
                         window ? "the window stayed blank" : "no window", timeout);
            return 1;
        }
        if (!window) {
            window = FindWindow(display, pid, skip, minWidth, pidAtom);
            if (window)
                mapped = NowNs();
        }
        if (window && ShowsArtwork(display, window))
            painted = NowNs();
        else
            nanosleep(&pause, nullptr);
    }
    std::printf("window %lu\nmapped %.3f\npainted %.3f\n", static_cast<unsigned long>(window),
                (mapped - start) / 1e9, (painted - start) / 1e9);
    XCloseDisplay(display);
    return 0;
}
