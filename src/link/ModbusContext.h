#pragma once

#include <string>

typedef struct _modbus modbus_t;  // NOLINT(bugprone-reserved-identifier): libmodbus's own name

namespace vantrel {

// Owns one libmodbus context and releases it exactly once, as the library asks: close (only
// if connect() succeeded), then free. Moving leaves the source empty.
class ModbusContext {
  public:
    ModbusContext() noexcept = default;
    // An empty owner (false) when the library refuses the settings.
    static ModbusContext rtu(const std::string& port, int baud, char parity, int dataBits,
                             int stopBits);
    // A Modbus TCP context for a host (address or name) and a service (port number as text);
    // the name is resolved at connect(), and every address it gives is tried in order.
    static ModbusContext tcp(const std::string& host, const std::string& service);
    ~ModbusContext() { reset(); }
    ModbusContext(ModbusContext&& other) noexcept;
    ModbusContext& operator=(ModbusContext&& other) noexcept;
    ModbusContext(const ModbusContext&) = delete;
    ModbusContext& operator=(const ModbusContext&) = delete;

    modbus_t* get() const noexcept { return context_; }
    explicit operator bool() const noexcept { return context_ != nullptr; }

    // modbus_connect. False on failure, with errno as the library left it.
    bool connect();
    // Closes the line (if connected); the context stays and may connect again.
    void close() noexcept;
    // Closes and frees the context held, leaving the owner empty.
    void reset() noexcept;

  private:
    explicit ModbusContext(modbus_t* context) noexcept : context_(context) {}

    modbus_t* context_ = nullptr;
    bool connected_ = false;
};

}  // namespace vantrel
