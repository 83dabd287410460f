import { Copy, KeyRound } from "lucide-react";
import { memo, useEffect, useState } from "react";
import { copy_otp_code } from "../ipc/commands";
import { otp_expired, otp_lifetime_secs, otp_remaining_secs, otp_start_time } from "../state/helpers";
import type { OtpEntry } from "../state/types";
import { error_text } from "./errors";

interface Props {
  otp: OtpEntry | undefined;
  autoPurgeOtp: boolean;
  otpPurgeSecs: number;
  showToast(message: string): void;
}

function OtpBannerView({ otp, autoPurgeOtp, otpPurgeSecs, showToast }: Props) {
  const start = otp ? otp_start_time(otp) : null;
  const lifetime = otp_lifetime_secs(autoPurgeOtp, otpPurgeSecs);
  const [now, setNow] = useState(() => Date.now());

  // Ticks once a second from a code's arrival until a second after it has expired.
  useEffect(() => {
    if (start === null) return;
    const done = () => Date.now() - start >= (lifetime + 1) * 1000;
    setNow(Date.now());
    if (done()) return;
    const ticker = setInterval(() => {
      setNow(Date.now());
      if (done()) clearInterval(ticker);
    }, 1000);
    return () => clearInterval(ticker);
  }, [start, lifetime]);

  if (!otp || start === null || otp_expired(now, start, lifetime)) return null;

  const copy_again = () => {
    copy_otp_code(otp.code).then(
      () => showToast(`Đã copy lại mã OTP ${otp.code}`),
      (error) => showToast(error_text(error)),
    );
  };
  return (
    <div className="capture-banner otp-banner">
      <div className="otp-text">
        <KeyRound size={18} color="#fbbf24" />
        <span>
          {"Mã OTP vừa tự copy vào Clipboard: "}
          <span className="otp-code">{otp.code}</span> ({otp.sender})
          {autoPurgeOtp && (
            <span className="otp-countdown">{` • Tự xóa sau ${otp_remaining_secs(now, start, lifetime)}s`}</span>
          )}
        </span>
      </div>
      <button className="btn btn-primary" onClick={copy_again}>
        <Copy size={13} /> Copy lại
      </button>
    </div>
  );
}

export const OtpBanner = memo(OtpBannerView);
