// The first picture of a camera movie, as the movie holds it: the JPEG of its first video chunk.
// A camera movie begins with its header area, then the movie list: one second at a time, an
// audio chunk ("01wb") and the fifteen video chunks ("00dc") of that second.

function fourcc(bytes, at) {
  return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

function u32(bytes, at) {
  return (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0;
}

// The JPEG as a Blob, or null when the movie has no video chunk where one is due.
export async function firstPicture(movie) {
  // The header area, the first audio chunk and the first picture lie well within this.
  const head = new Uint8Array(await movie.slice(0, 512 * 1024).arrayBuffer());
  let at = -1;
  for (let i = 12; i + 12 <= head.length; i++) {
    if (fourcc(head, i) === "LIST" && fourcc(head, i + 8) === "movi") {
      at = i + 12;
      break;
    }
  }
  while (at >= 0 && at + 8 <= head.length) {
    const id = fourcc(head, at);
    const size = u32(head, at + 4);
    if (id === "00dc") return movie.slice(at + 8, at + 8 + size, "image/jpeg");
    at += 8 + size + (size & 1);
  }
  return null;
}
