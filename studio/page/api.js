// The studio's API, as the page calls it: JSON answers, a WAV as a blob, and
// a refusal as an Error that carries the answer (answer.report, answer.exists).

export async function api(path, body) {
  const options = body === undefined ? {} : { method: "POST", body };
  const response = await fetch(path, { credentials: "same-origin", ...options });
  const type = response.headers.get("Content-Type") || "";
  const answer = type.startsWith("application/json") ? await response.json() : await response.blob();
  if (!response.ok) {
    const error = new Error((answer && answer.error) || response.statusText || String(response.status));
    error.status = response.status;
    error.answer = answer;
    throw error;
  }
  return answer;
}

// "1:05" or "1:02:03".
export function clock(ms) {
  const s = Math.floor(ms / 1000);
  const two = (n) => String(n).padStart(2, "0");
  return s >= 3600 ? `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`
                   : `${Math.floor(s / 60)}:${two(s % 60)}`;
}
