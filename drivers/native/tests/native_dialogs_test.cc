// The native driver's property dialogs, opened through QX_TELVAR.so's edit
// exports as the editor opens them (the module forwards to
// QX_TELVAR_dialogs.so beside it).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config/secret.h"
#include "drivers/native/host_names.h"
#include "drivers/native/native_driver.h"
#include "drivers/toolkit/dialogs/testing/dialog_harness.h"
#include "gui/message_boxes.h"
#include "platform/hive.h"
#include "testing/temp_dir.h"

namespace telvar {
namespace {

using namespace dialogs::testing;

enum class Kind { kMonitor, kRecipient };

class NativeDialogsTest : public ::testing::Test {
 protected:
  // home_ is declared before module_, so the directory exists when the body points TELVAR_HOME at
  // it; each fixture gets its own key.
  NativeDialogsTest() : module_(QX_TELVAR_MODULE) {
    setenv("TELVAR_HOME", home_.path().c_str(), 1);
    key_ = NewSecretKey();
    WriteKey(key_);
  }
  // Unsets the variable so that later tests do not see a directory that the fixture's TempDir no
  // longer owns.
  ~NativeDialogsTest() override { unsetenv("TELVAR_HOME"); }

  // The file is truncated, so a second call replaces the earlier key rather than adding a line;
  // the test at 464 writes an empty value this way.
  void WriteKey(const std::string& key) {
    std::ofstream(home_.path() / "machine.ini", std::ios::trunc)
        << "[" << platform::kTelvarSection << "]\n" << kSecretKeyValue << "=" << key << "\n";
  }

  int Edit(Kind kind, TEditBuffers& buffers) const {
    return kind == Kind::kMonitor ? module_.EditMonitor("", buffers) : module_.EditRecipient("", buffers);
  }

  // Sealing under key_ means the document never holds "s3cret" in the clear; the dialogs must show
  // it opened, as checked at 382.
  std::string StoredDocument(const std::string& password = "s3cret") const {
    TNativeChannelProperties channel;
    channel.host = "plant-b.example";
    channel.port = 4400;
    channel.user = "Engine A";
    channel.psw = password;
    EXPECT_TRUE(SealNativePassword(channel, key_));
    return WriteNativeProperties(channel);
  }

  testing::TempDir home_;
  TDriverModule module_;
  std::string key_;
};

struct KindCase {
  Kind kind;
  const char* caption;
  int result;
  const char* screenshot;
};
// The caption is compared exactly, leading space included; result is the code Edit must return
// after OK (1 for monitor, 254 for recipient).
const KindCase kKinds[] = {{Kind::kMonitor, " Monitor - Properties", 1, "native_monitor"},
                           {Kind::kRecipient, "Recipient - Properties", 254, "native_recipient"}};

TEST_F(NativeDialogsTest, OkWithoutChangesGivesTheSameDocumentSummaryAndResult) {
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.caption);
    // OK with nothing touched must return the stored document byte for byte, sealed password
    // included, and summarise it as "Host: host:port".
    const std::string stored = StoredDocument();
    TEditBuffers buffers(stored);
    TModalHook hook([&](QDialog& dialog) {
      EXPECT_EQ(dialog.windowTitle().toStdString(), c.caption);
      EXPECT_EQ(Child<QComboBox>(dialog, "RemoteHostCB").currentText(), "plant-b.example");
      EXPECT_EQ(Child<QSpinBox>(dialog, "RemotePortSpin").value(), 4400);
      EXPECT_EQ(Child<QLineEdit>(dialog, "RemotePswEdit").text(), "s3cret");
      EXPECT_EQ(Child<QLineEdit>(dialog, "RemotePswEdit").echoMode(), QLineEdit::Password);
      Screenshot(dialog, c.screenshot);
      PressOk(dialog);
    });
    EXPECT_EQ(Edit(c.kind, buffers), c.result);
    EXPECT_EQ(buffers.Properties(), stored);
    EXPECT_EQ(buffers.Summary(), "Host: plant-b.example:4400");
  }
}

TEST_F(NativeDialogsTest, CancelAfterEditsLeavesEveryBufferAsItWas) {
  for (const KindCase& c : kKinds) {
    TEditBuffers buffers(StoredDocument());
    // Changing the summary's first byte makes the byte comparison prove that Cancel also leaves
    // the summary untouched, not just the properties.
    buffers.summary[0] = 'x';
    const std::vector<char> before = buffers.Bytes();
    TModalHook hook([&](QDialog& dialog) {
      Child<QComboBox>(dialog, "RemoteHostCB").setEditText("other");
      Child<QLineEdit>(dialog, "RemoteUserEdit").setText("");
      PressCancel(dialog);
    });
    EXPECT_EQ(Edit(c.kind, buffers), 0);
    EXPECT_TRUE(buffers.Bytes() == before) << c.caption;
  }
}

TEST_F(NativeDialogsTest, HostAndUserAreRequiredAndThePasswordIsNot) {
  struct Case {
    const char* host;
    const char* user;
    const char* red;  // empty: accepted
  };
  // Expected outcome per case: "" and "" marks only the host box red, because the host is reported
  // before the user; "h" with "Engine A" is accepted and leaves the dialog closed.
  const Case cases[] = {{"", "Engine A", "RemoteHostCB"}, {"", "", "RemoteHostCB"}, {"h", "", "RemoteUserEdit"},
                        {"h", "Engine A", ""}};
  for (const KindCase& k : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.caption) + " host '" + c.host + "' user '" + c.user + "'");
      TEditBuffers buffers;
      bool stayed_open = false;
      TModalHook hook([&](QDialog& dialog) {
        Child<QComboBox>(dialog, "RemoteHostCB").setEditText(c.host);
        Child<QLineEdit>(dialog, "RemoteUserEdit").setText(c.user);
        PressOk(dialog);
        // A refused OK leaves the dialog visible; the hook then checks the red marks and cancels,
        // so Edit returns 0.
        stayed_open = dialog.isVisible();
        if (!stayed_open) return;
        EXPECT_TRUE(IsRed(Child<QWidget>(dialog, c.red)));
        for (const char* other : {"RemoteHostCB", "RemoteUserEdit", "RemotePswEdit"}) {
          if (std::string(other) != c.red) {
            EXPECT_FALSE(IsRed(Child<QWidget>(dialog, other))) << other;
          }
        }
        PressCancel(dialog);
      });
      const int result = Edit(k.kind, buffers);
      EXPECT_EQ(stayed_open, *c.red != '\0');
      if (*c.red == '\0') {
        EXPECT_EQ(result, k.result);
        // No password was typed, so the accepted document keeps an empty password and the default
        // port 4321.
        EXPECT_EQ(ReadNativeProperties(buffers.Properties()).psw, "");
        EXPECT_EQ(ReadNativeProperties(buffers.Properties()).port, kNativeDefaultPort);
      } else {
        EXPECT_EQ(result, 0);
      }
    }
  }
}

TEST_F(NativeDialogsTest, ANewPasswordIsStoredSealedUnderTheMachineKey) {
  TEditBuffers buffers(StoredDocument());
  TModalHook hook([&](QDialog& dialog) {
    QLineEdit& psw = Child<QLineEdit>(dialog, "RemotePswEdit");
    psw.clear();
    psw.insert("n&w pass");  // as typed: counts as an edit
    PressOk(dialog);
  });
  ASSERT_EQ(module_.EditRecipient("", buffers), 254);
  TNativeChannelProperties stored = ReadNativeProperties(buffers.Properties());
  // The typed text must not show in the document, yet opening it with the same key gives it back
  // exactly.
  EXPECT_TRUE(IsSealedSecret(stored.psw)) << buffers.Properties();
  EXPECT_EQ(buffers.Properties().find("n&w"), std::string::npos);
  ASSERT_TRUE(OpenNativePassword(stored, key_));
  EXPECT_EQ(stored.psw, "n&w pass");
}

TEST_F(NativeDialogsTest, WithoutAMachineKeyANewPasswordIsRefusedNotStoredInTheClear) {
  WriteKey("");
  TEditBuffers buffers;
  gui::ScopedBoxAnswerer boxes;
  TModalHook hook([&](QDialog& dialog) {
    Child<QComboBox>(dialog, "RemoteHostCB").setEditText("h");
    Child<QLineEdit>(dialog, "RemoteUserEdit").setText("u");
    Child<QLineEdit>(dialog, "RemotePswEdit").insert("pw");
    PressOk(dialog);
    // With no usable key, OK is refused and the password field marked red, so a new password is
    // never written in the clear.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(IsRed(Child<QWidget>(dialog, "RemotePswEdit")));
    PressCancel(dialog);
  });
  EXPECT_EQ(module_.EditMonitor("", buffers), 0);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  // Exactly one message box appears, and it names the machine.ini value the key is read from.
  EXPECT_TRUE(boxes.Requests()[0].text.contains("ConfigSecretKey"));
}

TEST_F(NativeDialogsTest, AnUnreadableDocumentOpensWithDefaultsAndSaysSo) {
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.caption);
    // A qx_sms document is not the native driver's, so ReadNativeProperties gives defaults: empty
    // host, port 4321.
    ExpectUnreadableDocumentOpensWithDefaults(
        module_, c.kind == Kind::kMonitor ? dialogs::EditKind::kMonitor : dialogs::EditKind::kRecipient,
        "<properties driver=\"qx_sms\"/>", [](QDialog& dialog) {
          EXPECT_EQ(Child<QSpinBox>(dialog, "RemotePortSpin").value(), kNativeDefaultPort);
          EXPECT_EQ(Child<QComboBox>(dialog, "RemoteHostCB").currentText(), "");
        });
  }
}

// The host box drops down with the edited channel's host, the hosts of the
// configuration's other native channels (the editor's edit context) and the
// names of /etc/hosts, each once whatever its case.
TEST_F(NativeDialogsTest, TheHostListOffersTheOtherChannelsHostsAndTheHostsFile) {
  std::stringstream hosts_file;
  hosts_file << std::ifstream("/etc/hosts").rdbuf();
  const std::vector<std::string> listed = HostNamesOfHostsFile(hosts_file.str());
  // The expected list depends on this machine's real /etc/hosts, so the test is skipped when that
  // file names no host.
  if (listed.empty()) GTEST_SKIP() << "/etc/hosts names no host";
  TNativeChannelProperties other, same;
  other.host = "plant-c.example";
  same.host = "PLANT-B.example";  // the edited channel's host in another case
  // The context holds a host that differs from the edited one only in case, a foreign driver's
  // document and a default document with an empty host. HostChoices must drop the duplicate and
  // the empty names.
  module_.SetEditContext({WriteNativeProperties(other), WriteNativeProperties(same), "<properties driver=\"qx_sms\"/>",
                          WriteNativeProperties(TNativeChannelProperties{})});
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.caption);
    TEditBuffers buffers(StoredDocument());
    std::vector<std::string> offered;
    TModalHook hook([&](QDialog& dialog) {
      QComboBox& box = Child<QComboBox>(dialog, "RemoteHostCB");
      box.showPopup();
      for (int i = 0; i < box.count(); ++i) offered.push_back(box.itemText(i).toStdString());
      EXPECT_EQ(box.currentText(), "plant-b.example") << "dropping down keeps the text";
      Screenshot(dialog, QString::fromStdString(std::string(c.screenshot) + "_hosts"));
      Screenshot(*box.view()->window(), QString::fromStdString(std::string(c.screenshot) + "_hosts_list"));
      box.hidePopup();
      PressCancel(dialog);
    });
    Edit(c.kind, buffers);
    std::vector<std::string> expected{"plant-b.example", "plant-c.example"};
    expected.insert(expected.end(), listed.begin(), listed.end());
    EXPECT_EQ(offered, HostChoices(expected, {}));
    // A name listed in /etc/hosts must appear once in the box, even when the file repeats it.
    EXPECT_EQ(std::count(offered.begin(), offered.end(), listed.front()), 1);
  }

  // A new context replaces the old one.
  module_.SetEditContext({});
  TEditBuffers buffers(StoredDocument());
  TModalHook hook([&](QDialog& dialog) {
    QComboBox& box = Child<QComboBox>(dialog, "RemoteHostCB");
    box.showPopup();
    // The context was emptied, so plant-c.example, known only from the old context, must be gone.
    EXPECT_EQ(box.findText("plant-c.example"), -1);
    box.hidePopup();
    PressCancel(dialog);
  });
  Edit(Kind::kRecipient, buffers);
}

TEST_F(NativeDialogsTest, TabGoesThroughTheFieldsInTheirVisualOrder) {
  const std::vector<std::string> order{"RemoteHostCB", "RemotePortSpin", "RemoteUserEdit", "RemotePswEdit",
                                       "OkButton",     "CancelButton"};
  for (const KindCase& c : kKinds) {
    TEditBuffers buffers(StoredDocument());
    TModalHook hook([&](QDialog& dialog) {
      // Following Tab from the host box must reach every field, then OK and Cancel, in exactly
      // this order.
      EXPECT_EQ(TabOrder(dialog, order.front()), order) << c.caption;
      PressCancel(dialog);
    });
    Edit(c.kind, buffers);
  }
}

TEST_F(NativeDialogsTest, DriverAndTagEditsHaveNothingToEdit) {
  gui::ScopedBoxAnswerer boxes;
  TEditBuffers driver("<?xml version=\"1.0\"?><properties driver=\"qx_telvar\"/>");
  // The driver dialog only shows a message box and returns 21; the document stays as it was and
  // the summary becomes the driver's description.
  EXPECT_EQ(module_.EditDriver(driver), 21);
  EXPECT_EQ(driver.Properties(), "<?xml version=\"1.0\"?><properties driver=\"qx_telvar\"/>");
  EXPECT_EQ(driver.Summary(), kNativeDriverDescription);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "No specific Driver properties have to be specified!");

  TEditBuffers tag("doc", "name");
  // EditTag returns 3, sets the tag type to 3 and leaves the document and tag name unchanged.
  EXPECT_EQ(module_.EditTag("", "", 1, tag), 3);
  EXPECT_EQ(tag.type, 3);
  EXPECT_EQ(tag.Properties(), "doc");
  EXPECT_EQ(tag.TagName(), "name");
}

TEST(NativeHostNames, HostsFileNamesAndUsedHostsOnceEach) {
  const std::string hosts =
      "127.0.0.1\tlocalhost\n"
      "# 10.0.0.9 commented\n"
      "10.0.0.2  plant-a plant-a.example  # trailing comment\n"
      "\n"
      "::1 localhost ip6-localhost\r\n"
      "10.0.0.3 PLANT-A\n";
  // Trace: comment lines and trailing comments are skipped and "\r" is stripped. The second
  // "localhost" and "PLANT-A" are dropped because the same names, ignoring case, came earlier.
  EXPECT_EQ(HostNamesOfHostsFile(hosts),
            (std::vector<std::string>{"localhost", "plant-a", "plant-a.example", "ip6-localhost"}));
  // Used hosts come first in the given order, with "" dropped and "Plant-A" keeping its case. The
  // file's "plant-a" is then dropped as its duplicate.
  EXPECT_EQ(HostChoices({"remote-b", "", "Plant-A"}, HostNamesOfHostsFile(hosts)),
            (std::vector<std::string>{"remote-b", "Plant-A", "localhost", "plant-a.example", "ip6-localhost"}));
}

}  // namespace
}  // namespace telvar
