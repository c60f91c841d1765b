/* window_ping WINDOW STOPFILE [TRACEFILE]: plays the window manager's part in the _NET_WM_PING
   protocol. Every 50 ms it pings the X window WINDOW and times the answer, as a window manager
   does to decide whether a window is "Not Responding"; a ping unanswered after 30 s counts as
   30 s. When STOPFILE exists it prints the number of pings and the longest and the median answer
   time in milliseconds. With TRACEFILE it also writes one line per ping there: the moment it was
   sent (CLOCK_REALTIME, seconds) and its answer time in milliseconds, so that a slow answer can
   be laid beside what the program did at that moment. */
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static int compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: window_ping WINDOW STOPFILE [TRACEFILE]\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "window_ping: no display\n");
        return 1;
    }
    FILE* trace = argc == 4 ? fopen(argv[3], "w") : NULL;
    if (argc == 4 && !trace) {
        perror(argv[3]);
        return 1;
    }
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    /* The answer goes to the root window with the structure and substructure masks (toolkits
       differ in which they name); this client listens for both. */
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    XFlush(display);

    size_t count = 0, capacity = 1024;
    double* times = malloc(capacity * sizeof *times);
    long serial = 1;
    while (access(argv[2], F_OK) != 0) {
        XEvent event = {0};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)ping;
        event.xclient.data.l[1] = serial;
        event.xclient.data.l[2] = (long)window;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
        const double sent = nowMs();
        struct timespec wall;
        clock_gettime(CLOCK_REALTIME, &wall);
        double answered = -1;
        while (answered < 0 && nowMs() - sent < 30000) {
            while (XPending(display)) {
                XEvent reply;
                XNextEvent(display, &reply);
                if (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                    (Atom)reply.xclient.data.l[0] == ping && reply.xclient.data.l[1] == serial)
                    answered = nowMs() - sent;
            }
            if (answered < 0) {
                struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
                poll(&fd, 1, 5);
            }
        }
        if (answered < 0) answered = 30000;
        if (count == capacity) times = realloc(times, (capacity *= 2) * sizeof *times);
        times[count++] = answered;
        if (trace) fprintf(trace, "%ld.%06ld %.1f\n", (long)wall.tv_sec, wall.tv_nsec / 1000, answered);
        ++serial;
        usleep(50000);
    }
    if (count == 0) {
        printf("pings 0\n");
        return 1;
    }
    qsort(times, count, sizeof *times, compare);
    printf("pings %zu longest_ms %.1f median_ms %.1f\n", count, times[count - 1], times[count / 2]);
    free(times);
    if (trace) fclose(trace);
    XCloseDisplay(display);
    return 0;
}
