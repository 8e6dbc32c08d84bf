#pragma once
// Client settings: the channel client's debugging switches and pipeline
// choices, one small text file per setting in the service's data folder.
// An administrator creates, edits or deletes a file while the service runs;
// the next read picks the change up. Besides its file, every setting asks a
// ZPClientSettingSource (the channel client callbacks) for a value; the file,
// when present, wins.
//
// A setting looks at its sources at most every 0.5 s and at its file at most
// every 3 s, however often it is read; in between reads answer from the
// stored state. Every change is logged once ("ZPChannelClientCallbacks:
// Detected change of setting ..." / "... Detected removal of setting ...").
//
//   ZPChannelClientSettingsBlock settings("Tarnix");
//   if (settings.mEnableSpyWindow.Get(callbacks) > 0) ...
//   // reads <data folder>TarnixEnableSpyWindow.txt
//
// Threads: one process-wide spin lock guards every setting of every block;
// the file read and the source's GetIntegerSetting run under it, the change
// message is logged after it is left.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"

class ZPChannelClientSetting;

// What a setting asks besides its file: the channel client callbacks
// implement this.
class ZPClientSettingSource {
 public:
  // A value for setting, or -1 for none. text is null for integer settings;
  // for TextSetting it may receive a text value (empty on entry).
  virtual int32_t GetIntegerSetting(const ZPChannelClientSetting& setting, CStringBuilder* text) = 0;
  // The logger the change messages go to (level info); may be null.
  virtual CCountedPtr<CRelayLogger> GetSettingLogger() = 0;

 protected:
  ~ZPClientSettingSource() = default;
};

enum ZPChannelClientSettingKind : int32_t {
  IntegerSetting = 0,       // refreshed; reads give the current value, else the default
  FixedIntegerSetting = 1,  // never refreshed; reads give the default value
  TextSetting = 2,          // refreshed; the file's trimmed text is the value
  FixedTextSetting = 3,     // never refreshed; reads give the default text
};

class ZPChannelClientSetting {
 public:
  // prefix (may be null) and name are not copied: both must outlive the
  // setting. defaultText may be null (empty).
  ZPChannelClientSetting(const char* prefix, const char* name, ZPChannelClientSettingKind kind,
                         int32_t defaultValue, const char* defaultText);

  // The setting as a number (refreshed first for the refreshed kinds).
  int32_t Get(ZPClientSettingSource& source);
  // The setting as text: the value in decimal for the integer kinds.
  CStringBuilder GetString(ZPClientSettingSource& source);
  // The settings lock held: looks at the sources when due and appends the
  // change message, if any, to message.
  void Refresh(CStringBuilder& message, ZPClientSettingSource& source);
  // Refresh at the program-clock time now (ns, above 0); the seam that lets
  // tests step the 0.5 s and 3 s cadences.
  void RefreshAt(CStringBuilder& message, ZPClientSettingSource& source, int64_t now);

  const char* GetName() const { return mName; }
  const char* GetPrefix() const { return mPrefix; }
  ZPChannelClientSettingKind GetKind() const { return static_cast<ZPChannelClientSettingKind>(mKind); }

  // The fields are open for tests and for the callbacks' own reports; read
  // them only under the settings lock (ClientSettingsLock) while others may
  // read the setting.
  int64_t mLastCheckTime = 0;     // program-clock ns; 0: never checked
  int64_t mLastFileReadTime = 0;  // program-clock ns; 0: file never read
  const char* mPrefix;
  const char* mName;
  CStringBuilder mDefaultText;
  CStringBuilder mCurrentText;
  CStringBuilder mFileText;  // the file's trimmed content, TextSetting only
  int32_t mKind;
  int32_t mDefaultValue;
  int32_t mCurrentValue = -1;  // -1: no value
  int32_t mFileValue = -1;     // -1: no file

 private:
  // The read of Get / GetString under the settings lock.
  int32_t GetLocked(CStringBuilder& message, ZPClientSettingSource& source);
  CStringBuilder GetStringLocked(CStringBuilder& message, ZPClientSettingSource& source);
};

// The eight settings every channel client callbacks object owns, in table
// order, all with the client name as file-name prefix.
struct ZPChannelClientSettingsBlock {
  // prefix (the client name) is not copied and may be null.
  explicit ZPChannelClientSettingsBlock(const char* prefix);

  ZPChannelClientSetting mEnableStatisticsOverlay;  // > 0: statistics overlay on
  ZPChannelClientSetting mEnableStatisticsWindow;   // > 0: statistics window runs
  ZPChannelClientSetting mEnableSpyWindow;          // > 0: spy window exists
  ZPChannelClientSetting mEnableNodeSpyWindows;     // > 0: one window per conversion node
  ZPChannelClientSetting mTransposedDeliveryMode;   // 2: transposed-frame delivery
  ZPChannelClientSetting mPipelineHardwareMode;     // pipeline mode 1-10
  ZPChannelClientSetting mPrimaryGPU;               // adapter name of "Primary"
  ZPChannelClientSetting mAlternateGPU;             // adapter name of "Alternate"
};

// The process-wide lock of all client settings, made on first use.
struct CSpinLock;
CSpinLock* ClientSettingsLock();

// The data folder, ending in the path separator, created (with its missing
// parents) when needed; done afresh at every call. Empty when the folder is
// unusable (on Linux: a link or a folder of another user at its place).
//
// Windows: the ProgramData known folder + "\Calder\TarnixService\"
// ("C:\ProgramData\Calder\TarnixService\" when the known folder cannot be
// had). The folder gets an explicit, protected DACL (SYSTEM and
// Administrators full control, Users read), also when it exists already.
// Linux: $TARNIX_DATA_ROOT, else $XDG_DATA_HOME, else $HOME/.local/share,
// else /var/lib; followed by "/Calder/TarnixService/"; the folder is made
// 0755 by the service's user.
// SetClientDataFolder overrides both.
CStringBuilder GetClientDataFolder();

// Replaces the data folder (without its trailing separator) for the whole
// process; null or empty returns to the platform's folder. For the Linux
// service and for tests (restore it afterwards).
void SetClientDataFolder(const char* folder);

// The value of the setting file <data folder><prefix><name>.txt: 1 for an
// empty (or blank-only) file and for "1", "on", "enabled", "yes", "true";
// 0 for "0", "off", "disabled", "no", "false" (keywords in any letter case);
// a plain decimal number up to 2147483647; -1 for no file, an unreadable
// file or anything else. Only the first 1023 bytes count; tab, LF, CR and
// space at either end are ignored. With text given (text settings) the
// trimmed content goes there and the answer is 1 (some text) or 0 (none).
// Links at the file's place are not followed.
int32_t ReadClientSettingFile(const char* prefix, const char* name, CStringBuilder* text);

// The parse of a setting file's content (the first 1023 bytes of data
// count), as ReadClientSettingFile does it; for the fuzz target and tests.
int32_t ParseClientSettingText(const char* data, int32_t length, CStringBuilder* text);
