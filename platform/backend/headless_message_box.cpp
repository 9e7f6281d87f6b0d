// The message-box backend of builds without a window layer.
#include "platform/message_box.h"

namespace plat {

MessageBoxService& SystemMessageBox() {
  // Never destroyed: questions may be asked during static destruction.
  static HeadlessMessageBox* service = new HeadlessMessageBox;
  return *service;
}

}  // namespace plat
