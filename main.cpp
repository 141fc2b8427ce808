// Varn Node: build small image-adjustment pipelines as a node graph.
// The shell: the command line, window and GL context, Dear ImGui with its SDL2 and OpenGL3
// backends, the event pump that hands events to the application, the frame loop and the shutdown
// order. Everything a person does is app::Application's.

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>

#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/Fonts.h"
#include "app/FramePacing.h"
#include "app/SafeFile.h"
#include "app/Style.h"
#include "app/WindowPlace.h"
#include "core/BackgroundWork.h"
#include "ini_settings.h"
#include "NodeEditor.h"

// Test hook: VARN_NODE_TEST_DROPS names a file of paths, one a line, that are dropped on the
// window once it is laid out, through the same SDL events a real drop makes (an X server without
// a drag source cannot make them). Unset, nothing happens.
static void pushTestDrops()
{
    const char* list = SDL_getenv("VARN_NODE_TEST_DROPS");
    std::string text, err;
    if (list == nullptr || !app::readSmallFile(list, 1 << 20, text, &err))
        return;
    SDL_Event e = {};
    e.type = SDL_DROPBEGIN;
    SDL_PushEvent(&e);
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
        {
            e = {};
            e.type = SDL_DROPFILE;
            e.drop.file = SDL_strdup(text.substr(start, end - start).c_str());
            if (SDL_PushEvent(&e) != 1)
                SDL_free(e.drop.file);  // not queued: nobody else will free it
        }
        start = end + 1;
    }
    e = {};
    e.type = SDL_DROPCOMPLETE;
    SDL_PushEvent(&e);
}

// SIGHUP (the terminal that started the program closed) ends it as SIGTERM does, recovery copy
// first: SDL turns SIGTERM into its quit event, and kill() may be called from a handler.
static void quitAsOnSigterm(int)
{
    ::kill(::getpid(), SIGTERM);
}

int main(int argc, char** argv)
{
    // Help, version, bad arguments and --render need no window (and --render no display).
    const app::CommandLine cmd = app::parseCommandLine(argc, argv);
    const int status = app::runCommandLine(cmd, std::cout, std::cerr, app::RenderHost::ofThisProcess());
    if (status >= 0)
    {
        // Every file is written and closed: stopping the thread pool and the engine's threads one
        // by one would only keep the caller (a script, a batch) waiting.
        std::cout.flush();
        std::cerr.flush();
#ifndef VARN_SANITIZED
        std::fflush(nullptr);
        _exit(status);
#endif
        return status;
    }

    // SDL hands window titles to X11 in the C library's character set, which is ASCII until a
    // locale is chosen: the "—" of "Untitled — Varn Node" would be refused and the title never
    // change. Only the character set is taken, so numbers are still read and written as in C.
    const char* ctype = setlocale(LC_CTYPE, "");
    if (ctype == nullptr || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        setlocale(LC_CTYPE, "C.UTF-8");

    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0)
    {
        printf("Error: %s\n", SDL_GetError());
        return -1;
    }

    struct sigaction hangUp = {};
    hangUp.sa_handler = quitAsOnSigterm;
    sigemptyset(&hangUp.sa_mask);
    sigaction(SIGHUP, &hangUp, nullptr);

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    // The close box asks about unsaved changes first, so closing the window must not quit by
    // itself; SDL_QUIT then comes only from the system (SIGTERM, SIGINT), which never asks.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);

    // Dear ImGui first: its settings file holds the main window's place from the last run.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    SDL_Window* window = nullptr;
    app::WindowPlace storedPlace, normalPlace;  // normalPlace: the last one neither maximised nor minimised
    app::keepWindowPlace(&storedPlace, [&] {
        app::WindowPlace now = normalPlace;
        now.maximized = window && (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
        return now;
    });
    // The settings file is read only when it is a regular file (a FIFO of that name would block
    // the start) and written atomically here, when Dear ImGui asks, instead of by Dear ImGui.
    const std::string iniPath = io.IniFilename ? io.IniFilename : "imgui.ini";
    std::string iniWritten;  // what the file holds, so that it is written only when that changes
    NodeGraph::NodeEditor::registerSettings();  // the editor's options live in the same file
    if (NodeGraph::LoadIniSettingsIfRegularFile(iniPath.c_str()))
        iniWritten = ImGui::SaveIniSettingsToMemory();
    io.IniFilename = nullptr;
    const auto saveSettings = [&] {
        const std::string now = ImGui::SaveIniSettingsToMemory();
        if (now != iniWritten && NodeGraph::SaveIniSettingsAtomically(iniPath.c_str()))
            iniWritten = now;
        io.WantSaveIniSettings = false;
    };

    std::vector<app::ScreenRect> displays;
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i)
    {
        SDL_Rect r;
        if (SDL_GetDisplayUsableBounds(i, &r) == 0)
            displays.push_back({r.x, r.y, r.w, r.h});
    }
    const app::WindowPlace place = app::restorablePlace(storedPlace, displays);
    const SDL_WindowFlags windowFlags =
        (SDL_WindowFlags)(SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    window = SDL_CreateWindow("Varn Node", place.hasPos ? place.x : (int)SDL_WINDOWPOS_CENTERED,
                              place.hasPos ? place.y : (int)SDL_WINDOWPOS_CENTERED,
                              place.hasSize ? place.width : app::kDefaultWindowWidth,
                              place.hasSize ? place.height : app::kDefaultWindowHeight, windowFlags);
    if (window == nullptr)
    {
        printf("Error: SDL_CreateWindow(): %s\n", SDL_GetError());
        return -1;
    }
    const auto noteNormalPlace = [&] {
        if (SDL_GetWindowFlags(window) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED | SDL_WINDOW_FULLSCREEN))
            return;
        normalPlace.hasPos = normalPlace.hasSize = true;
        SDL_GetWindowPosition(window, &normalPlace.x, &normalPlace.y);
        SDL_GetWindowSize(window, &normalPlace.width, &normalPlace.height);
    };
    noteNormalPlace();
    if (place.maximized)
        SDL_MaximizeWindow(window);

    // Without a current context the renderer backend would crash on its first GL call.
    SDL_GLContext glContext = SDL_GL_CreateContext(window);
    if (glContext == nullptr || SDL_GL_MakeCurrent(window, glContext) != 0)
    {
        printf("Error: SDL_GL_CreateContext(): %s\n", SDL_GetError());
        return -1;
    }
    SDL_GL_SetSwapInterval(1);

    app::applyStyle(ImGui::GetStyle());
    app::Fonts fonts;
    fonts.build();

    ImGui_ImplSDL2_InitForOpenGL(window, glContext);
    ImGui_ImplOpenGL3_Init("#version 150");

    auto editor = std::make_unique<NodeGraph::NodeEditor>("Nodes");
    editor->context().config().magnifiedFont = fonts.canvasFont();
    auto application = std::make_unique<app::Application>(*editor);
    application->openCommandLine(cmd);

    const ImVec4 clearColor(0.45f, 0.55f, 0.60f, 1.00f);
    std::string title;
    std::vector<std::string> drops;
    int frames = 0;
    SDL_Event event;

    // Idle costs nothing: the loop sleeps in SDL_WaitEventTimeout while nothing moves. A job that
    // finishes on another thread wakes it with an event of its own (SDL_PushEvent is thread-safe).
    const Uint32 registered = SDL_RegisterEvents(1);
    const Uint32 wakeEvent = registered == (Uint32)-1 ? (Uint32)SDL_USEREVENT : registered;
    core::setWakeHandler([wakeEvent] {
        SDL_Event wake{};
        wake.type = wakeEvent;
        SDL_PushEvent(&wake);
    });
    app::FramePacer pacer;
    const auto seconds = [] { return (double)SDL_GetPerformanceCounter() / (double)SDL_GetPerformanceFrequency(); };
    // VARN_FRAME_LOG=<file>: one line per frame, its start and its length ("<s> <ms>"), for the
    // end-to-end scenarios that look at how the window keeps up.
    std::FILE* frameLog = nullptr;
    if (const char* logPath = SDL_getenv("VARN_FRAME_LOG"); logPath && *logPath)
        frameLog = std::fopen(logPath, "w");

    while (!application->wantsQuit())
    {
        const int waitMs = pacer.waitMs(seconds(), application->secondsUntilTimer(SDL_GetTicks64() / 1000.0));
        if (waitMs != 0 && SDL_WaitEventTimeout(nullptr, waitMs) == 0)
            pacer.timerExpired(seconds());
        while (SDL_PollEvent(&event))
        {
            pacer.event(seconds());
            ImGui_ImplSDL2_ProcessEvent(&event);
            if (event.type == SDL_QUIT)
                application->terminate();
            if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
                event.window.windowID == SDL_GetWindowID(window))
                application->requestQuit();
            if (event.type == SDL_WINDOWEVENT && event.window.windowID == SDL_GetWindowID(window) &&
                (event.window.event == SDL_WINDOWEVENT_MOVED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
                noteNormalPlace();
            if (event.type == SDL_DROPFILE)
            {
                drops.emplace_back(event.drop.file);
                SDL_free(event.drop.file);
            }
            // A key pressed with a modifier ends this frame's events: a release of Ctrl that
            // follows at once would otherwise reach Dear ImGui in the same frame, and Ctrl+Z
            // would read as a plain Z.
            if (event.type == SDL_KEYDOWN && (event.key.keysym.mod & (KMOD_CTRL | KMOD_SHIFT | KMOD_ALT | KMOD_GUI)))
                break;
        }
        // SDL's drop events carry no position: the pointer's, relative to the window, is where.
        if (!drops.empty())
        {
            int gx = 0, gy = 0, wx = 0, wy = 0, ww = 0, wh = 0;
            SDL_GetGlobalMouseState(&gx, &gy);
            SDL_GetWindowPosition(window, &wx, &wy);
            SDL_GetWindowSize(window, &ww, &wh);
            const ImVec2 mouse((float)(gx - wx), (float)(gy - wy));
            const bool inside = mouse.x >= 0 && mouse.y >= 0 && mouse.x < ww && mouse.y < wh;
            application->dropFiles(drops, mouse, inside);
            drops.clear();
        }

        const double frameStart = seconds();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        application->frame(SDL_GetTicks64() / 1000.0);
        ImGui::Render();
        glViewport(0, 0, (int)io.DisplaySize.x, (int)io.DisplaySize.y);
        glClearColor(clearColor.x, clearColor.y, clearColor.z, clearColor.w);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(window);
        // Characters drawn without a glyph yet get one: the atlas is rebuilt here, between frames,
        // and drawn again at once.
        fonts.collect(ImGui::GetDrawData());
        if (fonts.rebuildWanted() && fonts.rebuild())
        {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
            pacer.event(seconds());
        }
        if (frameLog)
        {
            std::fprintf(frameLog, "%.4f %.3f\n", frameStart, (seconds() - frameStart) * 1000.0);
            std::fflush(frameLog);
        }
        pacer.frameDrawn(app::frameActivity(*editor), seconds());
        if (io.WantSaveIniSettings)
            saveSettings();

        if (application->windowTitle() != title)
        {
            title = application->windowTitle();
            SDL_SetWindowTitle(window, title.c_str());
        }
        // The canvas knows its place on screen after two frames.
        if (++frames == 3)
            pushTestDrops();
    }
    core::setWakeHandler(nullptr);
    if (frameLog)
        std::fclose(frameLog);

    // The application (with its viewer) and the editor go first: they delete their textures
    // while the GL context is current.
    application.reset();
    editor.reset();
    saveSettings();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();

    SDL_GL_DeleteContext(glContext);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
