/*
 * Turns a drive model into its board through one of two factories.
 */
#include "emu/machine/board.h"

namespace emu {

std::unique_ptr<DriveBoard> make_board_1541(const DriveBoard::Wiring& wiring);
std::unique_ptr<DriveBoard> make_board_1571(const DriveBoard::Wiring& wiring);

std::unique_ptr<DriveBoard> DriveBoard::make(DriveModel model, const DriveBoard::Wiring& wiring) {
  // Any model other than k1541 gets the 1571's board.
  return model == DriveModel::k1541 ? make_board_1541(wiring) : make_board_1571(wiring);
}

}  // namespace emu
