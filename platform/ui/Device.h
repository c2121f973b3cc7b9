#pragma once
// Facts about the device. On a desktop they are stand-ins: a test (or the
// window shell) sets what the system would report.

#include <string>

namespace platform::ui {

enum class DeviceOrientation {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    FaceUp = 5,
    FaceDown = 6
};
enum class UserInterfaceIdiom { Phone = 0, Pad = 1 };
enum class BatteryState { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };

inline constexpr const char* kDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";
inline constexpr const char* kDeviceBatteryLevelDidChangeNotification = "UIDeviceBatteryLevelDidChangeNotification";
inline constexpr const char* kDeviceBatteryStateDidChangeNotification = "UIDeviceBatteryStateDidChangeNotification";

class Device {
public:
    static Device& currentDevice();
    // Back to the defaults below (tests).
    static void resetCurrent();

    // "Phone", "Phone", "Tavio", "Phone OS", "4.1" unless set: a handset of the
    // generation the ad layers test for.
    const std::string& model() const { return model_; }
    const std::string& localizedModel() const { return localizedModel_; }
    const std::string& name() const { return name_; }
    const std::string& systemName() const { return systemName_; }
    const std::string& systemVersion() const { return systemVersion_; }
    void setModel(std::string v) { model_ = std::move(v); }
    void setLocalizedModel(std::string v) { localizedModel_ = std::move(v); }
    void setName(std::string v) { name_ = std::move(v); }
    void setSystemName(std::string v) { systemName_ = std::move(v); }
    void setSystemVersion(std::string v) { systemVersion_ = std::move(v); }
    // The hardware machine name the system reports ("hw.machine"); "i386" unless set.
    const std::string& machine() const { return machine_; }
    void setMachine(std::string v) { machine_ = std::move(v); }

    // Forty lower-case hexadecimal digits, made once and kept in the
    // application's home, so it stays the same across launches. Read from
    // the home once, at the program's start (platform/foundation/
    // StartupReads.h), and again only once the file was replaced (a test
    // that writes an identifier of its own asks once after writing it, as
    // the program's start would).
    std::string uniqueIdentifier();

    UserInterfaceIdiom userInterfaceIdiom() const { return idiom_; }
    void setUserInterfaceIdiom(UserInterfaceIdiom idiom) { idiom_ = idiom; }
    bool isMultitaskingSupported() const { return multitasking_; }
    void setMultitaskingSupported(bool v) { multitasking_ = v; }

    // --- orientation ---
    DeviceOrientation orientation() const { return orientation_; }
    // The device turned: the notice is posted while notices are generated, and
    // the application rotates its interface when its controllers agree.
    void setOrientation(DeviceOrientation orientation);
    void beginGeneratingDeviceOrientationNotifications() { ++generating_; }
    void endGeneratingDeviceOrientationNotifications() {
        if (generating_ > 0) --generating_;
    }
    bool isGeneratingDeviceOrientationNotifications() const { return generating_ > 0; }

    // --- battery ---
    bool isBatteryMonitoringEnabled() const { return batteryMonitoring_; }
    void setBatteryMonitoringEnabled(bool enabled) { batteryMonitoring_ = enabled; }
    // -1 and Unknown while monitoring is off.
    float batteryLevel() const { return batteryMonitoring_ ? batteryLevel_ : -1.0f; }
    BatteryState batteryState() const { return batteryMonitoring_ ? batteryState_ : BatteryState::Unknown; }
    // The stand-in's readings; notices are posted while monitoring is on.
    void setBatteryLevel(float level);
    void setBatteryState(BatteryState state);

private:
    Device() = default;
    std::string model_ = "Phone";
    std::string localizedModel_ = "Phone";
    std::string name_ = "Tavio";
    std::string systemName_ = "Phone OS";
    std::string systemVersion_ = "4.1";
    std::string machine_ = "i386";
    UserInterfaceIdiom idiom_ = UserInterfaceIdiom::Phone;
    bool multitasking_ = true;
    DeviceOrientation orientation_ = DeviceOrientation::Portrait;
    int generating_ = 0;
    bool batteryMonitoring_ = false;
    float batteryLevel_ = 1.0f;
    BatteryState batteryState_ = BatteryState::Unplugged;
};

}  // namespace platform::ui
