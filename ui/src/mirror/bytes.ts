// Byte helpers of the player: Base64 payloads into bytes, a configuration in front of a key frame, and the
// codec string read from an H.264 sequence parameter set.

export function base64_to_bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function concat_bytes(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

const hex2 = (n: number) => n.toString(16).toUpperCase().padStart(2, "0");

// The first sequence parameter set's profile, constraint flags and level as "avc1.PPCCLL"; Baseline 3.1
// when the bytes hold none.
export function codec_from_sps(bytes: Uint8Array): string {
  const n = bytes.length;
  for (let t = 0; t + 6 < n; t++) {
    let i = -1;
    if (t + 7 < n && bytes[t] === 0 && bytes[t + 1] === 0 && bytes[t + 2] === 0 && bytes[t + 3] === 1) {
      i = t + 4;
    } else if (bytes[t] === 0 && bytes[t + 1] === 0 && bytes[t + 2] === 1) {
      i = t + 3;
    }
    if (i >= 0 && i + 3 < n && (bytes[i] & 0x1f) === 7) {
      return `avc1.${hex2(bytes[i + 1])}${hex2(bytes[i + 2])}${hex2(bytes[i + 3])}`;
    }
  }
  return "avc1.42E01F";
}
