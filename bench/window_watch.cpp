// Starts a program and prints how long it took to map a top-level window whose title matches a
// pattern, ends it, and prints the processor time of all its threads (up to the end, a
// millisecond or so after the map). The X server tells us of the map as it happens, so no polling
// process competes with the program for the processor.
// Usage: window_watch TITLE-REGEX PROGRAM [ARGUMENT...]
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

pid_t program = 0;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string Title(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr),
        &std::free);
    if (!reply) {
        return {};
    }
    return {static_cast<const char*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

int Watch(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_watch TITLE-REGEX PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const std::regex pattern(argv[1]);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "window_watch: cannot connect to the X server\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t netName = Atom(connection, "_NET_WM_NAME");
    xcb_flush(connection);

    const Clock::time_point start = Clock::now();
    program = fork();
    if (program == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    // A program that shows no window in 30 s is ended, and nothing is printed.
    std::signal(SIGALRM, [](int) {
        kill(program, SIGKILL);
        _exit(1);
    });
    alarm(30);
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) {
            continue;
        }
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        std::string title = Title(connection, map->window, netName);
        if (title.empty()) {
            title = Title(connection, map->window, XCB_ATOM_WM_NAME);
        }
        if (std::regex_search(title, pattern)) {
            const std::chrono::duration<double> wall = Clock::now() - start;
            kill(program, SIGTERM);
            rusage used{};
            wait4(program, nullptr, 0, &used);
            std::printf("%.4f %.4f\n", wall.count(),
                        Seconds(used.ru_utime) + Seconds(used.ru_stime));
            return 0;
        }
    }
    std::fprintf(stderr, "window_watch: the X connection closed\n");
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    try {
        return Watch(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_watch: %s\n", e.what());
        return 2;
    }
}
