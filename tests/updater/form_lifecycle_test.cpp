// The main form's life as both fronts' windows route it: which events reach the form, in what
// order, and when the window ends.

#include "form_lifecycle.h"

#include "frmMain.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace updater;

namespace {

// Keeps the four lifecycle events as text in one list, so a single comparison checks both which
// events came and their order. Mouse and menu events do nothing here and leave no entry.
class Recorder final : public FormEvents {
public:
    std::vector<std::string> seen;
    std::int16_t cancelWith = 0;
    std::function<void()> duringQueryUnload;
    std::function<void()> duringResize;

    void load() override { seen.push_back("Load"); }
    // The entry is recorded and cancel is set before the hook runs, so whatever the hook sets off
    // lands after this query in the list.
    void queryUnload(std::int16_t& cancel, std::int16_t unloadMode) override
    {
        seen.push_back("QueryUnload " + std::to_string(unloadMode));
        cancel = cancelWith;
        if (duringQueryUnload) {
            duringQueryUnload();
        }
    }
    void unload() override { seen.push_back("Unload"); }
    // Recorded before the hook, so a nested resize that reached the form would show as a second
    // "Resize".
    void resize() override
    {
        seen.push_back("Resize");
        if (duringResize) {
            duringResize();
        }
    }
    void mouseMove(std::int16_t, std::int16_t, float, float) override {}
    void troubleshootingClicked() override {}
    void showLogClicked() override {}
    void languageClicked() override {}
    void exitClicked() override {}
};

enum class Ask {
    CloseBox,
    Unload,
    EndSession
};

// One way to end and its outcome. The field close is read just for Ask::CloseBox; the other rows
// leave it as {}.
struct Case {
    const char* name;
    bool loaded;
    Ask ask;
    std::int16_t cancel;
    std::vector<std::string> seen;
    bool ended;
    FormLifecycle::Close close; // for the close box
};

const std::string kByMenu = "QueryUnload " + std::to_string(vbFormControlMenu);
const std::string kByCode = "QueryUnload " + std::to_string(vbFormCode);

TEST(FormLifecycle, EachWayToEndAsksTheFormAsItMayAndEndsTheWindowOnce)
{
    const std::vector<Case> cases = {
        {"close box, not cancelled", true, Ask::CloseBox, 0, {kByMenu, "Unload"}, true, FormLifecycle::Close::Ended},
        {"close box, cancelled: hides instead",
         true,
         Ask::CloseBox,
         1,
         {kByMenu},
         false,
         FormLifecycle::Close::Cancelled},
        {"close box before Load: the form hears nothing",
         false,
         Ask::CloseBox,
         0,
         {},
         false,
         FormLifecycle::Close::NotRouted},
        {"unload by the program", true, Ask::Unload, 0, {kByCode, "Unload"}, true, {}},
        {"unload by the program, cancelled", true, Ask::Unload, 1, {kByCode}, false, {}},
        {"unload before Load: the window still ends", false, Ask::Unload, 0, {}, true, {}},
        {"end of session, which cannot be cancelled", true, Ask::EndSession, 1, {kByCode, "Unload"}, true, {}},
    };
    for (const Case& c : cases) {
        Recorder form;
        form.cancelWith = c.cancel;
        // Declared before the lifecycle because its callback holds a reference to this counter.
        int ends = 0;
        FormLifecycle lifecycle([&ends] { ++ends; });
        lifecycle.setEvents(&form);
        if (c.loaded) {
            EXPECT_TRUE(lifecycle.loadOnFirstShow()) << c.name;
            // Drops the "Load" entry, so the list holds only what the ask below causes.
            form.seen.clear();
        }
        switch (c.ask) {
        case Ask::CloseBox: EXPECT_EQ(lifecycle.close(), c.close) << c.name; break;
        case Ask::Unload: lifecycle.unload(); break;
        case Ask::EndSession: lifecycle.endSession(); break;
        }
        EXPECT_EQ(form.seen, c.seen) << c.name;
        EXPECT_EQ(ends, c.ended ? 1 : 0) << c.name;
        EXPECT_EQ(lifecycle.unloaded(), c.ended) << c.name;

        // Once ended, nothing reaches the form and nothing ends twice.
        form.seen.clear();
        // These calls run for each row, but the checks apply to ended rows alone. After a
        // cancelled close the form is still loaded, and endSession may then rightly end the
        // window.
        lifecycle.unload();
        lifecycle.endSession();
        lifecycle.resize();
        if (c.ended) {
            EXPECT_EQ(lifecycle.close(), FormLifecycle::Close::NotRouted) << c.name;
            EXPECT_TRUE(form.seen.empty()) << c.name;
            EXPECT_EQ(lifecycle.routed(), nullptr) << c.name;
            EXPECT_EQ(ends, 1) << c.name;
        }
    }
}

TEST(FormLifecycle, OnlyTheFirstShowLoadsTheForm)
{
    Recorder form;
    FormLifecycle lifecycle([] {});
    lifecycle.setEvents(&form);
    // Setting the events is not enough to route them: routed() stays null until the first show has
    // loaded the form.
    EXPECT_EQ(lifecycle.routed(), nullptr);
    EXPECT_TRUE(lifecycle.loadOnFirstShow());
    EXPECT_FALSE(lifecycle.loadOnFirstShow());
    EXPECT_EQ(form.seen, std::vector<std::string>{"Load"});
    EXPECT_EQ(lifecycle.routed(), &form);
}

TEST(FormLifecycle, AnUnloadAskedDuringQueryUnloadIsNotStartedAgain)
{
    Recorder form;
    int ends = 0;
    FormLifecycle lifecycle([&ends] { ++ends; });
    lifecycle.setEvents(&form);
    lifecycle.loadOnFirstShow();
    form.seen.clear();
    // The form asks for its own unload while it is being queried. The inner call has to return
    // without a new query, or each query would start another. The expected result is one query,
    // one "Unload" and one end.
    form.duringQueryUnload = [&lifecycle] { lifecycle.unload(); };
    lifecycle.unload();
    EXPECT_EQ(form.seen, (std::vector<std::string>{kByCode, "Unload"}));
    EXPECT_EQ(ends, 1);
}

TEST(FormLifecycle, AResizeCausedByResizeDoesNotRaiseResizeAgain)
{
    Recorder form;
    FormLifecycle lifecycle([] {});
    lifecycle.setEvents(&form);
    // The form is attached but not loaded, so this resize must not reach it.
    lifecycle.resize();
    EXPECT_TRUE(form.seen.empty()) << "before Load";
    lifecycle.loadOnFirstShow();
    form.seen.clear();
    // A handler that changes the window's size causes another resize. While the first is being
    // handled, resizeRoutes() is false and the inner call is dropped; afterwards routing is open
    // again.
    form.duringResize = [&lifecycle] {
        EXPECT_FALSE(lifecycle.resizeRoutes());
        lifecycle.resize();
    };
    lifecycle.resize();
    EXPECT_EQ(form.seen, std::vector<std::string>{"Resize"});
    EXPECT_TRUE(lifecycle.resizeRoutes());
}

} // namespace
