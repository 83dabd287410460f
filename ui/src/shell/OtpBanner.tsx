import { Ban, Copy, KeyRound } from "lucide-react";
import { memo, useEffect, useState } from "react";
import { copy_otp_code } from "../ipc/commands";
import {
  CLIPBOARD_UNREACHABLE,
  otp_banner_lead,
  otp_counts_down,
  otp_expired,
  otp_lifetime_secs,
  otp_remaining_secs,
  otp_start_time,
  start_otp_ticker,
} from "../state/helpers";
import type { ClipboardReach, OtpEntry } from "../state/types";
import { error_text } from "./errors";
import { copy_text } from "./page_copy";

interface Props {
  otp: OtpEntry | undefined;
  clipboardReach: ClipboardReach;
  autoPurgeOtp: boolean;
  otpPurgeSecs: number;
  showToast(message: string, how?: "error"): void;
}

// The newest one-time code, over the foot of the main column: it takes no room from the page, so nothing
// moves when it comes or goes.
function OtpBannerView({ otp, clipboardReach, autoPurgeOtp, otpPurgeSecs, showToast }: Props) {
  const start = otp ? otp_start_time(otp) : null;
  const lifetime = otp_lifetime_secs(autoPurgeOtp, otpPurgeSecs);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => (start === null ? undefined : start_otp_ticker(start, lifetime, setNow)), [start, lifetime]);

  if (!otp || start === null || otp_expired(now, start, lifetime)) return null;

  const copy_again = () => {
    copy_text(clipboardReach, otp.code, () => copy_otp_code(otp.code)).then(
      () => showToast(clipboardReach === "program" ? `Đã copy mã OTP ${otp.code}` : `Đã copy lại mã OTP ${otp.code}`),
      (error) => showToast(error_text(error), "error"),
    );
  };
  return (
    <div className="capture-banner otp-banner">
      <div className="otp-text">
        <KeyRound size={18} color="#fbbf24" />
        <span>
          {otp_banner_lead(otp, clipboardReach)}
          <span className="otp-code">{otp.code}</span> ({otp.sender})
          {otp_counts_down(otp, clipboardReach, autoPurgeOtp) && (
            <span className="otp-countdown">{` • Tự xóa sau ${otp_remaining_secs(now, start, lifetime)}s`}</span>
          )}
        </span>
      </div>
      {/* Where the PC's clipboard cannot be reached a copy cannot succeed: the banner says why in its place. */}
      {clipboardReach === "unreachable" ? (
        <span className="reach-status">
          <Ban size={13} /> {CLIPBOARD_UNREACHABLE}
        </span>
      ) : (
        <button className="btn btn-primary" onClick={copy_again}>
          <Copy size={13} /> Copy lại
        </button>
      )}
    </div>
  );
}

// Every snapshot brings a new copy of the code's record, so the banner compares what it shows.
function same_inputs(a: Props, b: Props): boolean {
  const same_otp =
    a.otp === b.otp ||
    (a.otp !== undefined &&
      b.otp !== undefined &&
      a.otp.code === b.otp.code &&
      a.otp.sender === b.otp.sender &&
      otp_start_time(a.otp) === otp_start_time(b.otp) &&
      a.otp.copied === b.otp.copied);
  return (
    same_otp &&
    a.clipboardReach === b.clipboardReach &&
    a.autoPurgeOtp === b.autoPurgeOtp && a.otpPurgeSecs === b.otpPurgeSecs && a.showToast === b.showToast
  );
}

export const OtpBanner = memo(OtpBannerView, same_inputs);
