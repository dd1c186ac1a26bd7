import { useEffect, useRef, type ImgHTMLAttributes } from "react";

/**
 * An image for a picture the page was handed as a data URL (a beam's preview, a thumbnail). An image element
 * taken off the page keeps its decoded picture until a garbage collection finds the element; a panel that
 * mostly waits runs few, so its web process holds past beams' pictures until WebKit's memory pressure makes
 * it collect. Emptying the source as the element leaves lets the picture go at once.
 */
export function DataImage(props: ImgHTMLAttributes<HTMLImageElement>) {
  const element = useRef<HTMLImageElement>(null);
  useEffect(() => {
    const image = element.current;
    return () => image?.removeAttribute("src");
  }, []);
  return <img ref={element} {...props} />;
}
