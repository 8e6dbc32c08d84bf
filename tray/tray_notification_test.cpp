#include "tray/tray_notification.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct FakeToasts final : ToastApi {
  bool compatible = true;
  bool initializes = true;
  int64_t showResult = 1;
  std::wstring appName, appId;
  std::vector<TrayToast> shown;
  bool IsCompatible() override { return compatible; }
  void SetIdentity(const std::wstring& name, const std::wstring& id) override {
    appName = name;
    appId = id;
  }
  bool Initialize() override { return initializes; }
  int64_t Show(const TrayToast& toast) override {
    shown.push_back(toast);
    return showResult;
  }
};

// The icon as the shell keeps it: a second add of the same id fails.
struct FakeShell final : TrayShell {
  const wchar_t* folder = L"C:\\Program Files\\Tarnix\\";
  bool iconPresent = false;
  std::vector<std::string> balloons;
  int32_t deletes = 0;
  int32_t quits = 0;
  bool AddIcon(const std::string& text) override {
    if (iconPresent) return false;
    iconPresent = true;
    balloons.push_back(text);
    return true;
  }
  void DeleteIcon() override {
    ++deletes;
    iconPresent = false;
  }
  void PostQuit() override { ++quits; }
  bool InstallFolder(std::wstring* out) override {
    if (folder == nullptr) return false;
    *out = folder;
    return true;
  }
};

const char* const kTexts[] = {nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              "Tarnix connected via USB",
                              "Tarnix connected via Wi-Fi",
                              "Tarnix Pro connected via USB",
                              "Tarnix Pro connected via Wi-Fi",
                              nullptr,
                              nullptr};

TEST(TrayNotification, ToastCarriesTheTextAndTheInstalledImage) {
  for (int32_t code = -48; code <= 60; ++code) {
    SCOPED_TRACE(code);
    FakeToasts toasts;
    FakeShell shell;
    ShowConnectionNotification(toasts, shell, code);
    const char* text = code >= 0 && code <= 9 ? kTexts[code] : nullptr;
    EXPECT_EQ(shell.balloons.size(), 0u);
    EXPECT_EQ(shell.quits, 0);
    ASSERT_EQ(toasts.shown.size(), text != nullptr ? 1u : 0u);
    if (text == nullptr) continue;
    EXPECT_EQ(toasts.appName, L"Calder");
    EXPECT_EQ(toasts.appId, L"com.calder.tarnix");
    EXPECT_EQ(toasts.shown[0].firstLine, std::wstring(text, text + strlen(text)));
    EXPECT_EQ(toasts.shown[0].imagePath, L"C:\\Program Files\\Tarnix\\tarnix.png");
    EXPECT_EQ(toasts.shown[0].expirationMilliseconds, 1000);
  }
}

TEST(TrayNotification, BalloonWhereTheToastIsNotShown) {
  struct Case {
    const char* name;
    bool compatible;
    bool initializes;
    int64_t showResult;
    const wchar_t* folder;
  } cases[] = {
      {"toasts not supported", false, true, 1, L"C:\\T\\"},
      {"initialisation failed", true, false, 1, L"C:\\T\\"},
      {"no install folder", true, true, 1, nullptr},
      {"toast failed", true, true, -1, L"C:\\T\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeToasts toasts;
    toasts.compatible = c.compatible;
    toasts.initializes = c.initializes;
    toasts.showResult = c.showResult;
    FakeShell shell;
    shell.folder = c.folder;
    ShowConnectionNotification(toasts, shell, 5);
    EXPECT_EQ(shell.balloons, std::vector<std::string>{"Tarnix connected via Wi-Fi"});
    // The icon exists: a second connection shows no second balloon.
    ShowConnectionNotification(toasts, shell, 6);
    EXPECT_EQ(shell.balloons.size(), 1u);
    ShowConnectionNotification(toasts, shell, 9);
    EXPECT_EQ(shell.quits, 0);
    EXPECT_EQ(shell.deletes, 0);
  }
}

TEST(TrayNotification, ZeroQuitsOnlyOnTheBalloonPath) {
  {
    FakeToasts toasts;
    FakeShell shell;
    ShowConnectionNotification(toasts, shell, 0);
    EXPECT_EQ(shell.quits, 0);
    EXPECT_EQ(shell.deletes, 0);
    EXPECT_TRUE(toasts.shown.empty());
  }
  {
    FakeToasts toasts;
    toasts.compatible = false;
    FakeShell shell;
    ShowConnectionNotification(toasts, shell, 4);
    ShowConnectionNotification(toasts, shell, 0);
    EXPECT_EQ(shell.deletes, 1);
    EXPECT_EQ(shell.quits, 1);
    EXPECT_FALSE(shell.iconPresent);
  }
}

}  // namespace
